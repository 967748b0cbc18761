#ifndef STORE_TREE_RESTORER_H_
#define STORE_TREE_RESTORER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/archive_source.h"
#include "store/backup_record.h"
#include "store/index_locator.h"
#include "store/tree_archiver.h"

namespace store {

struct RestoreOptions {
    // Container paths ("/etc/hosts", "/var/www", "/" for all) restored with their subtrees into a live tree.
    // Empty: the whole view into an empty folder.
    std::vector<std::string> paths;
    // With paths: an existing entry that can't be replaced (busy, immutable, a folder in the way of a file)
    // is skipped with a warning ("can't replace /x: ...").
    bool skipLocked = false;
    // An entry that can't be created is skipped (with its subtree) with a warning ("can't restore /x: ...").
    bool ignoreErrors = false;
    std::string phaseText;  // the progress text is this followed by "..." ("Restoring container 101...")
};

struct RestoreStats {
    uint64_t entries = 0;   // entries restored
    uint64_t skipped = 0;   // entries skipped with a warning
    uint64_t bytes = 0;     // file bytes written
    uint64_t archives = 0;  // archives read
};

// Restores the view of the last backup of `chain` (full first, as Storage::chain gives it), whose entry index
// is at `indexPath`, into the folder `target`, reading the archives of the chain through `opener`: each at
// most once, in chain order, and only those that hold something to restore.
//
// The whole view goes into an empty folder: contents, holes of sparse files, numeric owners (when run
// privileged), modes, times to the nanosecond, symlinks, hard links, device nodes, fifos, extended
// attributes, ACLs, and the root folder's own metadata; entries deleted by a later backup of the chain are
// not there. Folders get their metadata after their contents. A failed or cancelled run leaves a partial tree
// that the caller removes.
//
// Selected paths go into a live tree (store/tree_writer.h, kReplace): folders on the way are made when
// missing, with their owner, mode and time from the index; every entry is written beside its name and renamed
// over it; entries of the live tree that the backup lacks stay.
//
// Each file's data is checked against the digest its index records (none in indexes of format 1) as it is
// written: a file that does not match fails the run ("the archive of backup X is damaged: /etc/hosts does
// not match its recorded digest"), whatever the options, and is not put in place.
//
// Archives and indexes are outside input: names that lead outside the tree, links through symlinks and
// damaged archives are errors, never writes outside `target`. Progress counts the archive bytes read, in
// percent, with the text options.phaseText + "..."; the observer is polled for a cancel at least every few
// hundred entries and every few MB (kCancelled). Runs on the calling thread (plus one decompressing thread).
Status restoreTree(const std::vector<BackupRecord>& chain, const IndexLocator& indexes, ArchiveOpener* opener,
                   const std::string& target, const RestoreOptions& options, ArchiveObserver* observer,
                   RestoreStats* stats);

}  // namespace store

#endif  // STORE_TREE_RESTORER_H_
