/*
 * Feeds one digest from two threads in turn: small blocks are hashed by the caller, large ones by
 * a worker. Each call that touches the digest first waits for the block in hand, which keeps the
 * bytes in order and the digest in one thread's use at a time.
 */
#include "store/overlapped_digest.h"

namespace store {

namespace {

// Below this a block is hashed at once: handing it over would cost more than the hashing saves.
const size_t kOverlapFrom = 128 << 10;

}  // namespace

OverlappedDigest::~OverlappedDigest() {
    if (!worker_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // work() tests stopping_ before it hashes, so setting the flag earlier could drop a block
        // still waiting.
        changed_.wait(lock, [this] { return !busy_; });
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void OverlappedDigest::update(const void* data, size_t size) {
    settle();
    if (size == 0) return;
    dirty_ = true;
    // A block of 131071 bytes is hashed here, one of 131072 goes to the worker.
    if (size < kOverlapFrom) {
        digest_.update(data, size);
        return;
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        size_ = size;
        busy_ = true;
    }
    changed_.notify_all();
}

void OverlappedDigest::updateZeros(uint64_t count) {
    settle();
    if (count == 0) return;
    dirty_ = true;
    digest_.updateZeros(count);
}

void OverlappedDigest::settle() {
    if (!worker_.joinable()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

std::string OverlappedDigest::finish() {
    settle();
    dirty_ = false;
    return digest_.finish();
}

void OverlappedDigest::reset() {
    settle();
    // finish() is called for its side effect of starting the digest afresh; its result is dropped.
    if (dirty_) finish();
}

void OverlappedDigest::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (stopping_) return;
        // Hashing runs unlocked; data_ and size_ stay put because the caller waits for busy_ to
        // clear before setting them again.
        lock.unlock();
        digest_.update(data_, size_);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace store
