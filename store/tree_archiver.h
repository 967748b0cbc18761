#ifndef STORE_TREE_ARCHIVER_H_
#define STORE_TREE_ARCHIVER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/index_locator.h"

namespace store {

using base::Status;

// Where an archive's bytes go: a file, or a stream to another node's agent. Called on the archiver's thread.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write(const void* data, size_t size) = 0;
    // All bytes written; a file sink syncs here. archiveTree calls it once, only when the archive is
    // complete.
    virtual Status finish() = 0;
};

// What the archiver reports while it runs, on the archiver's thread.
class ArchiveObserver {
public:
    virtual ~ArchiveObserver() = default;
    // Percent of the bytes to archive done so far, with a text naming the phase.
    virtual void progress(int percent, const std::string& text) = 0;
    // An entry left out: one that can't be read, with ignoreErrors, or one that vanished or was replaced
    // while the backup ran (always). The text names the entry and the reason: "can't open /etc/x: ...".
    virtual void warning(const std::string& text) = 0;
    // Polled often (at least every few MB of data and every few hundred entries); true stops the run.
    virtual bool cancelled() = 0;
};

struct ArchiveOptions {
    std::string backupId;       // the new backup's ID, recorded in its index
    std::string baseId;         // the backup this one builds on; empty for a full backup
    IndexLocator locateIndex;   // where the indexes of the base's chain lie
    int compression = 1;        // 0 none, 1 fast zstd (default), 2 and 3 stronger
    int threads = 0;            // compression workers; 0: one per core
    bool ignoreErrors = false;  // skip an unreadable entry with a warning instead of failing
    // Container paths ("/etc/app"), literal (no patterns): when includes are given only they (with their
    // subtrees) are archived, with the folders on their way (only those folders' own metadata); excludes and
    // their subtrees are left out.
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    std::string phaseText;  // the progress text is this followed by "..." ("Backing up container 101...")
};

struct ArchiveStats {
    uint64_t entries = 0;       // entries in the index (the whole view)
    uint64_t archived = 0;      // entries written to the archive
    uint64_t deleted = 0;       // entries of the base that are gone
    uint64_t bytes = 0;         // file bytes read into the archive
    uint64_t archiveBytes = 0;  // bytes given to the sink
};

// Archives the tree under `root` (a container's private folder) as a pax tar stream, zstd-compressed unless
// the level is 0, into `sink`, and writes the new backup's entry index to `indexPath` (store/entry_index.h).
// With a base only entries new or changed since its view (by kind, size, mtime, ctime, inode, mode and
// owner) go into the archive, unchanged files are not read; the index lists those entries (a regular file
// with the digest of its contents: computed as it is archived, that of the file it links to for a hard
// link) and the paths of the base's view that are gone, so that it grows with the change, not the tree.
//
// The archive's entries are named relative to the root ("etc/hosts"); the root itself is "./", so that
// `tar -xpf` into a folder gives it the root's owner and mode. The tree is walked in canonical order
// (store/tree_path.h) without following symlinks and without leaving the root's file system: a mount point
// is kept as an empty folder. Sockets are left out. An entry that vanishes or is replaced while the backup
// runs is left out of the archive and the index with a warning; so is a file that shrinks while it is read
// (its rest is zeros in the archive). Needs /proc for reading ACLs and extended attributes through open
// folders.
//
// On success the archive is complete and the sink finished, and the index is synced. On failure (kCancelled
// when the observer cancelled) the index file is removed; what reached the sink is to be discarded. Memory
// stays bounded whatever the tree's size: O(depth × largest folder), plus the files with several links
// whose other links are still to come.
Status archiveTree(const std::string& root, const std::string& indexPath, const ArchiveOptions& options,
                   ByteSink* sink, ArchiveObserver* observer, ArchiveStats* stats);

}  // namespace store

#endif  // STORE_TREE_ARCHIVER_H_
