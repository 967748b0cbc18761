#ifndef STORE_STREAM_OVERLAP_H_
#define STORE_STREAM_OVERLAP_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "store/archive_source.h"
#include "store/tree_archiver.h"

namespace store {

// Streams to and from a store whose every call waits on the network (a share): the calls run on a thread
// of their own, a few blocks ahead of or behind the caller, so that compressing or restoring goes on while
// a block travels. Each is used by one thread besides its own.

// Writes through `sink` on a thread of its own, holding at most kDepth blocks of kBlock bytes in between.
// An error of the sink comes back at a later write() or at finish(); dropping it unfinished waits for the
// block in hand and drops the rest.
class WriteBehindSink : public ByteSink {
public:
    explicit WriteBehindSink(std::unique_ptr<ByteSink> sink);
    ~WriteBehindSink() override;

    base::Status write(const void* data, size_t size) override;
    base::Status finish() override;

private:
    static constexpr size_t kBlock = 1 << 20;
    static constexpr size_t kDepth = 4;

    void work();
    base::Status hand(std::vector<char> block);

    std::unique_ptr<ByteSink> sink_;
    std::vector<char> filling_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;  // guarded by mutex_
    bool writing_ = false;                 // a block is being written; guarded by mutex_
    bool stopping_ = false;                // guarded by mutex_
    base::Status failed_;                  // guarded by mutex_
    std::thread worker_;
};

// Reads `source` on a thread of its own, at most kDepth blocks ahead of the caller.
class ReadAheadSource : public ArchiveSource {
public:
    explicit ReadAheadSource(std::unique_ptr<ArchiveSource> source);
    ~ReadAheadSource() override;

    base::Status read(const void** data, size_t* size) override;

private:
    static constexpr size_t kDepth = 4;

    void work();

    std::unique_ptr<ArchiveSource> source_;
    std::vector<char> current_;  // what the last read() handed out
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;  // guarded by mutex_
    bool ended_ = false;     // the source's end, or its error, is queued last; guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    base::Status failed_;    // guarded by mutex_
    std::thread worker_;
};

}  // namespace store

#endif  // STORE_STREAM_OVERLAP_H_
