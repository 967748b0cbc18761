#include "store/early_writeback.h"

#include <fcntl.h>
#include <unistd.h>

namespace store {

EarlyWriteback::EarlyWriteback(const std::string& folder)
    : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

EarlyWriteback::~EarlyWriteback() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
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
        lock.unlock();
        ::syncfs(folder_.get());
        lock.lock();
    }
}

}  // namespace store
