#ifndef STORE_TREE_ARCHIVER_H_
#define STORE_TREE_ARCHIVER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/base/status.h"

namespace store {

using kragent::Status;

// Where an archive's bytes go: a file, or a stream to another node's agent.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write(const void* data, size_t size) = 0;
    // All bytes written; a file sink syncs here.
    virtual Status finish() = 0;
};

// What the archiver reports while it runs, on the archiver's thread.
class ArchiveObserver {
public:
    virtual ~ArchiveObserver() = default;
    // Percent of the bytes to archive done so far, with a text naming the phase.
    virtual void progress(int percent, const std::string& text) = 0;
    // A file left out because of --force (ignore errors).
    virtual void warning(const std::string& text) = 0;
    // Polled often (at least every few MB of data and every few hundred entries); true stops the run.
    virtual bool cancelled() = 0;
};

struct ArchiveOptions {
    std::string backupId;       // the new backup's ID, recorded in its index
    std::string baseIndexPath;  // the base backup's index; empty for a full backup
    int compression = 1;        // 0 none, 1 fast zstd (default), 2 and 3 stronger
    int threads = 0;            // compression workers; 0: one per core
    bool ignoreErrors = false;  // skip an unreadable entry with a warning instead of failing
    // Container paths ("/etc/app"): when includes are given only they (with their subtrees) are archived;
    // excludes and their subtrees are left out.
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    std::string phaseText;  // prefix of the progress texts ("Backing up container 101")
};

struct ArchiveStats {
    uint64_t entries = 0;       // entries in the index (the whole view)
    uint64_t archived = 0;      // entries written to the archive
    uint64_t deleted = 0;       // entries of the base that are gone
    uint64_t bytes = 0;         // file bytes read into the archive
    uint64_t archiveBytes = 0;  // bytes given to the sink
};

// Archives the tree under `root` (a container's private folder) as a pax tar stream, zstd-compressed unless
// the level is 0, into `sink`, and writes the new backup's entry index to `indexPath`. With a base index only
// entries new or changed since it (by size, times, inode and kind) go into the archive; the index lists the
// whole tree and the deletions. Memory stays bounded whatever the tree's size.
Status archiveTree(const std::string& root, const std::string& indexPath, const ArchiveOptions& options,
                   ByteSink* sink, ArchiveObserver* observer, ArchiveStats* stats);

}  // namespace store

#endif  // STORE_TREE_ARCHIVER_H_
