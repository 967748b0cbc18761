#ifndef STORE_CHAIN_INDEX_H_
#define STORE_CHAIN_INDEX_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/entry_index.h"
#include "store/index_locator.h"

namespace store {

// The whole view of a backup's tree, merged from its chain's entry indexes: the backup's own, then its
// base's, down to the first that holds a whole view (a full backup's, or one of an older format). An entry
// of a newer index replaces the base's at its path, and a deletion hides it. The indexes are outside input:
// an index that is not the one of the backup asked for, or a chain that loops, is an error. Reads each
// index as it goes: memory stays bounded by the chain's length and the largest folder. Used by one thread.
class ChainIndexReader {
public:
    static base::Status open(const std::string& backupId, const IndexLocator& locate,
                             std::unique_ptr<ChainIndexReader>* reader);
    ~ChainIndexReader();
    ChainIndexReader(const ChainIndexReader&) = delete;
    ChainIndexReader& operator=(const ChainIndexReader&) = delete;

    const std::string& backupId() const;
    const std::string& baseId() const;
    // The paths of the files read, the backup's own first.
    const std::vector<std::string>& indexPaths() const { return paths_; }

    // The view's entries in canonical order, one per call (`row` counts them from 1); `found` turns false
    // after the last.
    base::Status next(IndexEntry* entry, bool* found);
    base::Status find(const std::string& path, IndexEntry* entry, bool* found);
    // The entries directly inside the folder `path`, in name order (bytewise): `count` of them (negative:
    // all) from the `first`.
    base::Status listFolder(const std::string& path, int64_t first, int64_t count,
                            std::vector<IndexEntry>* entries);

private:
    class Merge;
    ChainIndexReader() = default;

    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<EntryIndexReader>> levels_;  // the backup's own first, a whole view last
    std::unique_ptr<Merge> merge_;                           // made by the first next()
    int64_t rows_ = 0;
};

// One file with the whole view of backup `backupId`, for a transfer that carries one index: *path is the
// backup's own index when that holds the whole view, else `spare`, where the chain's merged view is written
// (the caller removes it). Fills the IDs of the backups whose archives hold the view's entries.
base::Status wholeViewFile(const std::string& backupId, const IndexLocator& locate, const std::string& spare,
                           std::string* path, std::set<std::string>* holders);

}  // namespace store

#endif  // STORE_CHAIN_INDEX_H_
