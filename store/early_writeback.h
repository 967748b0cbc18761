#ifndef STORE_EARLY_WRITEBACK_H_
#define STORE_EARLY_WRITEBACK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.h"
#include "base/unique_fd.h"

namespace store {

// Has the disk write a tree while it is being written, a step at a time on a thread of its own, so that the
// sync that ends the job finds little left to do. Left alone, the kernel starts writing back only once a
// share of the memory is dirty, which a tree smaller than that never reaches: all of it then waits for the
// final sync, after the last byte is in. A write that failed on the way must be reported here (finish()): the
// final sync, on a descriptor opened later, no longer sees it. Used by one thread besides its own.
class EarlyWriteback {
public:
    // `folder` is on the file system to write back; when it can't be opened nothing is done.
    explicit EarlyWriteback(const std::string& folder);
    // Waits for the step in hand.
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // `bytes` more were written into the tree.
    void written(uint64_t bytes);
    // Waits for the step in hand and writes the rest; an error when a write failed ("can't write the tree to
    // disk: REASON"). Once only.
    base::Status finish();

private:
    static constexpr uint64_t kStep = 32 << 20;

    void work();

    base::UniqueFd folder_;
    uint64_t sinceStep_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool due_ = false;       // a step is to be written; guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    int error_ = 0;          // the first failed step's errno; guarded by mutex_
    std::thread worker_;     // started at the first step
};

}  // namespace store

#endif  // STORE_EARLY_WRITEBACK_H_
