/*
 * Counts the bytes reported to written() and, each time a step's worth has gathered, wakes a
 * worker thread that calls syncfs() through the folder's descriptor. The two threads share the due
 * and stopping flags and the first error under one mutex. finish(), which the destructor also
 * calls, joins the worker before a last syncfs().
 */
#include "store/early_writeback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace store {

EarlyWriteback::EarlyWriteback(const std::string& folder)
    : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

EarlyWriteback::~EarlyWriteback() { finish(); }

base::Status EarlyWriteback::finish() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        // Called with the mutex free, since the worker needs it to see the flag and return.
        changed_.notify_all();
        worker_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The rest too, on this descriptor: one opened later would not see a write that failed before it.
    if (error_ == 0 && folder_.valid() && ::syncfs(folder_.get()) != 0) error_ = errno;
    folder_.reset();
    if (error_ == 0) return base::Status();
    return base::Status::error(base::ErrorCode::kFailed,
                               std::string("can't write the tree to disk: ") + std::strerror(error_));
}

void EarlyWriteback::written(uint64_t bytes) {
    sinceStep_ += bytes;
    if (sinceStep_ < kStep || !folder_.valid()) return;
    sinceStep_ = 0;
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_ = true;
    }
    changed_.notify_all();
}

void EarlyWriteback::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return due_ || stopping_; });
        if (stopping_) return;
        due_ = false;
        // Unlocked during the sync so that written() never waits for the disk; steps that come due
        // meanwhile merge into one.
        lock.unlock();
        int error = ::syncfs(folder_.get()) == 0 ? 0 : errno;
        lock.lock();
        if (error_ == 0) error_ = error;
    }
}

}  // namespace store
