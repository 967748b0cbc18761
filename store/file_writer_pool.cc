#include "store/file_writer_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// Enough to keep the workers busy across a large file's read; little next to the agent's other buffers.
const size_t kQueuedBytes = 16 << 20;

// What a queued file holds in memory: its data and its record, so that a tree of millions of empty files
// is bounded as well as one of large ones.
size_t queuedCost(const FileWriterPool::File& file) {
    return sizeof(file) + file.data.size() + file.name.size() + file.path.size() +
           file.pieces.size() * sizeof(file.pieces[0]);
}

Status failure(const std::string& path) {
    return Status::error(ErrorCode::kFailed,
                         "can't restore " + containerPath(path) + ": " + std::strerror(errno));
}

}  // namespace

// Needs at least one thread, as add() takes a remainder by the number of queues. The queues are
// sized before the first worker starts and keep their number, since each worker holds a reference
// to its own.
FileWriterPool::FileWriterPool(size_t threads, bool chown) : chown_(chown), queues_(threads) {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

FileWriterPool::~FileWriterPool() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void FileWriterPool::add(File file) {
    const size_t bytes = queuedCost(file);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queuedBytes_ < kQueuedBytes; });
    queuedBytes_ += bytes;
    // The files of one folder go to one worker, the next folder's to the next: creating files in a folder
    // takes the folder's lock, which two workers in one folder would only pass back and forth.
    if (file.folder.get() != lastFolder_) {
        lastFolder_ = file.folder.get();
        nextQueue_ = (nextQueue_ + 1) % queues_.size();
    }
    queues_[nextQueue_].push_back(std::move(file));
    lock.unlock();
    changed_.notify_all();
}

void FileWriterPool::collect(bool wait, std::vector<Failure>* failures) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A worker lowers queuedBytes_ and raises busy_ under one lock, so a file in transit is not
    // missed. Counting the path's length lets an empty file show here too.
    if (wait) changed_.wait(lock, [this] { return queuedBytes_ == 0 && busy_ == 0; });
    for (Failure& failure : failures_) failures->push_back(std::move(failure));
    failures_.clear();
}

void FileWriterPool::work(size_t index) {
    std::deque<File>& queue = queues_[index];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue.empty(); });
        if (stopping_) return;
        File file = std::move(queue.front());
        queue.pop_front();
        queuedBytes_ -= queuedCost(file);
        ++busy_;
        lock.unlock();
        changed_.notify_all();
        Status status = write(file);
        lock.lock();
        --busy_;
        if (!status.ok()) failures_.push_back(Failure{file.tag, file.path, status});
        changed_.notify_all();
    }
}

Status FileWriterPool::write(const File& file) const {
    const int folder = file.folder->get();
    base::UniqueFd fd(::openat(folder, file.name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    // Returns without the unlink below: the name may belong to an entry that was there before.
    if (!fd.valid()) return failure(file.path);
    Status status;
    const char* bytes = file.data.data();
    // Tracks the end of the furthest piece. Pieces (0, 4) and (10, 2) use 6 bytes of data and
    // leave 12 here; with a size of 20, ftruncate adds the last 8 as a hole.
    int64_t end = 0;
    for (const auto& piece : file.pieces) {
        int64_t offset = piece.first;
        size_t left = piece.second;
        while (status.ok() && left > 0) {
            ssize_t n = ::pwrite(fd.get(), bytes, left, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                status = failure(file.path);
                break;
            }
            bytes += n;
            left -= static_cast<size_t>(n);
            offset += n;
        }
        end = std::max(end, offset);
    }
    // A sparse file may end in a hole.
    if (status.ok() && end != file.size && ::ftruncate(fd.get(), file.size) != 0) status = failure(file.path);
    if (status.ok()) {
        // Comes after the data, because writing changes a file's modification time.
        status = setMetadata(fd.get(), false, file.metadata, chown_);
        if (!status.ok())
            status = Status::error(status.code(),
                                   "can't restore " + containerPath(file.path) + ": " + status.message());
    }
    if (status.ok() && ::close(fd.release()) != 0) status = failure(file.path);
    if (!status.ok()) {
        fd.reset();
        ::unlinkat(folder, file.name.c_str(), 0);
    }
    return status;
}

}  // namespace store
