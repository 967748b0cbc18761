#ifndef STORE_OVERLAPPED_DIGEST_H_
#define STORE_OVERLAPPED_DIGEST_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "store/content_digest.h"

namespace store {

// A ContentDigest that hashes large blocks on a thread of its own while the caller goes on with the same
// bytes (writes them to a file, or to an archive), so that checking the contents costs a restore or a backup
// little time where a core is free. The caller keeps the bytes given to update() unchanged until its next
// call on this object (settle() if it has nothing else to add yet). Used by one thread besides its own.
class OverlappedDigest {
public:
    OverlappedDigest() = default;
    // Waits for the block in hand.
    ~OverlappedDigest();
    OverlappedDigest(const OverlappedDigest&) = delete;
    OverlappedDigest& operator=(const OverlappedDigest&) = delete;

    void update(const void* data, size_t size);
    void updateZeros(uint64_t count);
    // Waits until the bytes last given are hashed: after it the caller may change them.
    void settle();
    // The digest of everything added since the last finish() or reset(), as ContentDigest::finish gives it.
    std::string finish();
    // Drops everything added since the last finish() (a file given up half way).
    void reset();

private:
    void work();

    ContentDigest digest_;
    bool dirty_ = false;  // bytes added since the last finish

    std::mutex mutex_;
    std::condition_variable changed_;
    const void* data_ = nullptr;  // the block in hand, while busy_
    size_t size_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;  // started at the first large block
};

}  // namespace store

#endif  // STORE_OVERLAPPED_DIGEST_H_
