#ifndef STORE_FILE_WRITER_POOL_H_
#define STORE_FILE_WRITER_POOL_H_

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "store/disk_metadata.h"

namespace store {

// Creates small files whose data is already in hand on worker threads, so that a restore of many small files
// spends the time of the file system's calls on every core while its own thread goes on reading the
// archive. Each file is created new (never replacing an entry) in an open folder that the job shares, its
// data written, then its metadata set; one that fails is removed and reported with its tag. Memory is
// bounded: add() waits while the files queued (their data and their records) hold more than a few MB. Used by
// one thread besides its own workers; destroying it drops the files not yet begun and waits for those in
// hand.
class FileWriterPool {
public:
    struct File {
        std::shared_ptr<base::UniqueFd> folder;
        std::string name;  // in `folder`
        std::string path;  // the tree path, for messages
        DiskMetadata metadata;
        int64_t size = 0;
        std::string data;  // the pieces back to back
        std::vector<std::pair<int64_t, size_t>>
            pieces;        // where each piece goes, and its length; holes between
        uint64_t tag = 0;  // the caller's, given back with a failure
    };
    struct Failure {
        uint64_t tag;
        std::string path;
        base::Status status;  // "can't restore /path: ..."
    };

    FileWriterPool(size_t threads, bool chown);
    ~FileWriterPool();
    FileWriterPool(const FileWriterPool&) = delete;
    FileWriterPool& operator=(const FileWriterPool&) = delete;

    void add(File file);
    // Moves the failures so far into `failures`; with `wait`, first waits until every file added is done.
    void collect(bool wait, std::vector<Failure>* failures);

private:
    void work(size_t index);
    base::Status write(const File& file) const;

    const bool chown_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::deque<File>> queues_;        // one per worker
    const base::UniqueFd* lastFolder_ = nullptr;  // of the last file added
    size_t nextQueue_ = 0;
    size_t queuedBytes_ = 0;
    size_t busy_ = 0;  // files being written
    bool stopping_ = false;
    std::vector<Failure> failures_;
    std::vector<std::thread> workers_;
};

}  // namespace store

#endif  // STORE_FILE_WRITER_POOL_H_
