#ifndef STORE_RESTORE_VIEW_H_
#define STORE_RESTORE_VIEW_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "store/backup_record.h"
#include "store/chain_index.h"
#include "store/entry_index.h"
#include "store/path_table.h"
#include "store/tree_path.h"

namespace store {

// What a restore needs from a backup's entry index, loaded once so that each archive entry costs one hash
// lookup: the entries to restore by tree path (a store/path_table.h, so that memory grows with the entries,
// about 60 bytes each, not with their paths), the archives (chain positions) that hold them, and the folders
// on the way to a selection. The index is outside input: a path that could lead outside the tree ("..",
// absolute, empty names) or a holder outside the chain is an error. Used by one thread.
class RestoreView {
public:
    // Held for every entry restored, so kept small: the digest in binary, in place.
    struct Entry {
        EntryKind kind = EntryKind::kFile;
        bool done = false;  // restored, or skipped with a warning
        // A file's recorded digest (store/entry_index.h): kNone to check, kUnreadable when the index holds
        // something that is no digest (nothing matches it).
        enum class Digest : uint8_t { kNone, kKept, kUnreadable } recorded = Digest::kNone;
        uint32_t holder = 0;  // position of the holding backup in the chain
        std::array<unsigned char, 32> digest{};

        void setDigest(const std::string& hex);
        // As the index held it (hex digits); empty: none to check.
        std::string digestHex() const;
    };

    // `chain` as Storage::chain gives it, the restored backup last; its view is read from the indexes
    // `indexes` locates. `selection`: tree paths
    // (store/tree_path.h) restored with their subtrees; empty: the whole view. A selected path the view lacks
    // is kNotFound, naming it.
    static base::Status load(const IndexLocator& indexes, const std::vector<BackupRecord>& chain,
                             const std::vector<std::string>& selection, std::unique_ptr<RestoreView>* view);

    // The entry at `path` to restore from the archive of chain position `holder` and not done yet, else null.
    Entry* pending(const std::string& path, size_t holder);
    // The restored paths in the holder's archive that are hard links to `source`, in archive order, when
    // `source` itself is not restored from that archive (deleted since, held by another backup or not
    // selected): the first of them takes the data.
    const std::vector<std::string>* linksTo(const std::string& source, size_t holder) const;
    // Whether an entry of the archive of chain position `holder` is a hard link to `path`: only such files
    // need to be remembered where they were put.
    bool linkedTo(const std::string& path, size_t holder) const {
        return sources_[holder].count(treePathKey(path)) != 0;
    }
    // Whether the archive of chain position `holder` holds something to restore.
    bool needs(size_t holder) const { return holders_[holder]; }
    // The first path not restored yet, by canonical order (read from the index again); empty when all are
    // done.
    base::Status firstPending(std::string* path) const;
    // The folders on the way to the selection (not the root), in canonical order.
    const std::vector<IndexEntry>& wayFolders() const { return wayFolders_; }

private:
    IndexLocator indexes_;
    std::string id_;  // the backup restored
    PathTable<Entry> entries_;
    // Per holder, by the path linked to.
    std::vector<std::unordered_map<std::string, std::vector<std::string>>> links_;
    // Per holder, the treePathKey() of every path an entry of its archive is a hard link to.
    std::vector<std::unordered_set<std::string>> sources_;
    std::vector<bool> holders_;
    std::vector<IndexEntry> wayFolders_;
};

}  // namespace store

#endif  // STORE_RESTORE_VIEW_H_
