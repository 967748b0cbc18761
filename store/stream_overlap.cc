/*
 * Moves blocks between a caller and a slower sink or source through a bounded queue, with one
 * worker thread per object. On the write side the caller gathers bytes into full blocks and the
 * worker passes them on in order; on the read side the worker fills the queue and the caller
 * empties it. One mutex guards each queue and its flags, and is released during the worker's sink
 * or source calls, so both sides progress together.
 */
#include "store/stream_overlap.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace store {

using base::Status;

WriteBehindSink::WriteBehindSink(std::unique_ptr<ByteSink> sink)
    : sink_(std::move(sink)), worker_(&WriteBehindSink::work, this) {
    filling_.reserve(kBlock);
}

WriteBehindSink::~WriteBehindSink() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    worker_.join();
}

void WriteBehindSink::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::vector<char> block = std::move(queue_.front());
        queue_.pop_front();
        // Set before unlocking: the block has left queue_, so an empty queue alone would not tell
        // finish() that it was written.
        writing_ = true;
        lock.unlock();
        // Reading failed_ unlocked is sound because only this thread assigns it. After a failure,
        // later blocks are popped and dropped.
        Status status = failed_.ok() ? sink_->write(block.data(), block.size()) : Status();
        lock.lock();
        writing_ = false;
        if (!status.ok() && failed_.ok()) failed_ = status;
        changed_.notify_all();
    }
}

Status WriteBehindSink::hand(std::vector<char> block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kDepth || !failed_.ok(); });
    if (!failed_.ok()) return failed_;
    queue_.push_back(std::move(block));
    changed_.notify_all();
    return Status();
}

// Leaves less than a block in filling_ on success: 2.5 MiB written into an empty buffer hands over
// two 1 MiB blocks and keeps 0.5 MiB.
Status WriteBehindSink::write(const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const size_t taken = std::min(size, kBlock - filling_.size());
        filling_.insert(filling_.end(), next, next + taken);
        next += taken;
        size -= taken;
        if (filling_.size() < kBlock) break;
        std::vector<char> full;
        full.reserve(kBlock);
        full.swap(filling_);
        Status status = hand(std::move(full));
        if (!status.ok()) return status;
    }
    return Status();
}

Status WriteBehindSink::finish() {
    if (!filling_.empty()) {
        Status status = hand(std::move(filling_));
        filling_.clear();
        if (!status.ok()) return status;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return (queue_.empty() && !writing_) || !failed_.ok(); });
        if (!failed_.ok()) return failed_;
    }
    // The worker is idle by now, so the sink is not used from two threads at once.
    return sink_->finish();
}

ReadAheadSource::ReadAheadSource(std::unique_ptr<ArchiveSource> source)
    : source_(std::move(source)), worker_(&ReadAheadSource::work, this) {}

ReadAheadSource::~ReadAheadSource() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ReadAheadSource::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || queue_.size() < kDepth; });
        if (stopping_) return;
        lock.unlock();
        const void* data = nullptr;
        size_t size = 0;
        Status status = source_->read(&data, &size);
        // The queue owns a copy, independent of the source's buffer; on an error the range is
        // empty.
        std::vector<char> block(static_cast<const char*>(data),
                                static_cast<const char*>(data) + (status.ok() ? size : 0));
        lock.lock();
        if (!status.ok() || size == 0) {
            failed_ = status;
            ended_ = true;
            changed_.notify_all();
            return;
        }
        queue_.push_back(std::move(block));
        changed_.notify_all();
    }
}

Status ReadAheadSource::read(const void** data, size_t* size) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
    // Tests the queue, not ended_, so blocks read before an end or error are delivered first.
    if (queue_.empty()) {
        *size = 0;
        return failed_;
    }
    // Replaces the bytes the previous read() handed out, so that pointer must no longer be used.
    current_ = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    *data = current_.data();
    *size = current_.size();
    return Status();
}

}  // namespace store
