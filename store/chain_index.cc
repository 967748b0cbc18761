/*
 * Presents a chain of entry indexes as if it were one index. open() fills paths_ and levels_ from
 * the backup's own index downwards; next() stacks one Merge per level and streams from the top of
 * the stack, while find() and listFolder() query the levels directly. All three follow one rule:
 * an index's own entry wins over its own deletion, and both hide what lies below. wholeViewFile()
 * drains next() to write the merged view into a single file.
 */
#include "store/chain_index.h"

#include <map>
#include <utility>

#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;

// The view at one index of the chain: the view below it with this index's changes applied, both read in
// canonical order. The whole view at the bottom has nothing below it.
class ChainIndexReader::Merge {
public:
    // `level` is borrowed from the reader's levels_ and must outlive this object; the layer below
    // is owned.
    Merge(EntryIndexReader* level, std::unique_ptr<Merge> below) : level_(level), below_(std::move(below)) {}

    Status next(IndexEntry* entry, bool* found) {
        if (below_ == nullptr) return level_->next(entry, found);
        Status status;
        // The look-ahead is filled on the first call, not in the constructor, so that a read error
        // can be returned as a status.
        if (!started_) {
            started_ = true;
            status = level_->next(&held_, &haveHeld_);
            if (status.ok()) status = below_->next(&base_, &haveBase_);
            if (status.ok()) status = level_->nextDeletion(&deletion_, &haveDeletion_);
            if (!status.ok()) return status;
        }
        for (;;) {
            *found = haveHeld_ || haveBase_;
            if (!*found) return Status();
            // A side that has run out counts as the larger, so the other drains. With b held here
            // and a, c below, a goes out first (order 1), then b, then c.
            int order = !haveBase_ ? -1 : !haveHeld_ ? 1 : compareTreePaths(held_.path, base_.path);
            if (order <= 0) {
                *entry = std::move(held_);
                // At equal paths the entry below is replaced: it must be read past here, or it
                // would come out next as a duplicate.
                if (order == 0) status = below_->next(&base_, &haveBase_);
                return status.ok() ? level_->next(&held_, &haveHeld_) : status;
            }
            // Paths only rise, so a deletion smaller than the current base path can match nothing
            // later and is dropped.
            while (haveDeletion_ && compareTreePaths(deletion_, base_.path) < 0) {
                status = level_->nextDeletion(&deletion_, &haveDeletion_);
                if (!status.ok()) return status;
            }
            if (!haveDeletion_ || deletion_ != base_.path) {
                *entry = std::move(base_);
                return below_->next(&base_, &haveBase_);
            }
            // The deleted entry is skipped and the loop compares again, since the next one may
            // sort after held_ or be deleted too.
            status = below_->next(&base_, &haveBase_);
            if (!status.ok()) return status;
        }
    }

private:
    EntryIndexReader* level_;
    std::unique_ptr<Merge> below_;
    bool started_ = false;
    IndexEntry held_;  // the next of this index's own entries
    bool haveHeld_ = false;
    IndexEntry base_;  // the next entry of the view below
    bool haveBase_ = false;
    std::string deletion_;  // the next path this index deletes
    bool haveDeletion_ = false;
};

// Gives the same file whatever ID is asked for, so it suits only an index with a whole view: for
// any other, open() would get this file again for the base's ID and fail.
IndexLocator singleIndex(const std::string& path) {
    return [path](const std::string&, std::string* found) {
        *found = path;
        return Status();
    };
}

// Defined here because destroying merge_ needs the complete Merge, which the header only declares.
ChainIndexReader::~ChainIndexReader() = default;

const std::string& ChainIndexReader::backupId() const { return levels_.front()->backupId(); }
const std::string& ChainIndexReader::baseId() const { return levels_.front()->baseId(); }

Status ChainIndexReader::open(const std::string& backupId, const IndexLocator& locate,
                              std::unique_ptr<ChainIndexReader>* reader) {
    std::unique_ptr<ChainIndexReader> opened(new ChainIndexReader);
    std::set<std::string> seen;
    for (std::string id = backupId;;) {
        // If A builds on B and B on A, the third round asks for A again and the insert fails,
        // which ends the walk.
        if (!seen.insert(id).second)
            return Status::error(ErrorCode::kFailed, "the entry indexes of backup " + backupId +
                                                         " build on each other in a loop");
        std::string path;
        // Calling an empty std::function would throw, so a missing locator becomes kNotFound
        // instead.
        Status status = locate ? locate(id, &path)
                               : Status::error(ErrorCode::kNotFound, "no entry index of backup " + id);
        std::unique_ptr<EntryIndexReader> level;
        if (status.ok()) status = EntryIndexReader::open(path, &level);
        if (!status.ok()) return status;
        if (level->backupId() != id)
            return Status::error(ErrorCode::kFailed,
                                 "the entry index " + path + " is not the index of backup " + id);
        opened->paths_.push_back(path);
        opened->levels_.push_back(std::move(level));
        if (opened->levels_.back()->wholeView()) break;
        id = opened->levels_.back()->baseId();
    }
    *reader = std::move(opened);
    return Status();
}

Status ChainIndexReader::next(IndexEntry* entry, bool* found) {
    if (merge_ == nullptr) {
        // Oldest first: the first Merge gets a null merge_ and becomes the bottom, and each later
        // one takes the stack so far as its layer below.
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
            merge_ = std::make_unique<Merge>(level->get(), std::move(merge_));
    }
    Status status = merge_->next(entry, found);
    if (status.ok() && *found) entry->row = ++rows_;
    return status;
}

// Searches from the newest index down; the first that holds or deletes the path settles the
// answer. Unlike next(), it leaves `row` as the level gave it.
Status ChainIndexReader::find(const std::string& path, IndexEntry* entry, bool* found) {
    for (size_t i = 0; i < levels_.size(); ++i) {
        Status status = levels_[i]->find(path, entry, found);
        if (!status.ok() || *found) return status;
        bool gone = false;
        status = levels_[i]->deleted(path, &gone);
        if (!status.ok() || gone) return status;
    }
    return Status();
}

Status ChainIndexReader::listFolder(const std::string& path, int64_t first, int64_t count,
                                    std::vector<IndexEntry>* entries) {
    std::map<std::string, IndexEntry> byName;  // bytewise, as char_traits<char> compares
    std::vector<IndexEntry> listed;
    std::vector<std::string> gone;
    std::string parent, name;
    // Oldest first, so that newer levels overwrite older ones. Deletions go before the same
    // level's entries, so a name that one index both deletes and holds stays listed.
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        Status status = (*level)->deletedIn(path, &gone);
        // Each level is read in full, because positions in one level say nothing about positions
        // in the merged folder.
        if (status.ok()) status = (*level)->listFolder(path, 0, -1, &listed);
        if (!status.ok()) return status;
        for (const std::string& deleted : gone) byName.erase(deleted);
        for (IndexEntry& entry : listed) {
            splitTreePath(entry.path, &parent, &name);
            byName[name] = std::move(entry);
        }
    }
    entries->clear();
    int64_t position = 0;
    for (auto& named : byName) {
        // With first 2 and count 3, positions 2, 3 and 4 are returned and the loop stops at 5.
        if (count >= 0 && position >= first + count) break;
        if (position++ >= first) entries->push_back(std::move(named.second));
    }
    return Status();
}

Status wholeViewFile(const std::string& backupId, const IndexLocator& locate, const std::string& spare,
                     std::string* path, std::set<std::string>* holders) {
    std::unique_ptr<ChainIndexReader> view;
    Status status = ChainIndexReader::open(backupId, locate, &view);
    if (!status.ok()) return status;
    // open() stops at the first whole view, so a single path means that the backup's own index is
    // one.
    const bool whole = view->indexPaths().size() == 1;
    *path = whole ? view->indexPaths().front() : spare;
    std::unique_ptr<EntryIndexWriter> writer;
    if (!whole)
        status = EntryIndexWriter::create(spare, backupId, view->baseId(), IndexScope::kWholeView, &writer);
    IndexEntry entry;
    // Runs even when no file is written, since `holders` is gathered from every entry; the set is
    // added to, not cleared.
    for (bool found = true; status.ok();) {
        status = view->next(&entry, &found);
        if (!status.ok() || !found) break;
        holders->insert(entry.holderId);
        if (writer != nullptr) status = writer->add(entry);
    }
    return status.ok() && writer != nullptr ? writer->finish() : status;
}

}  // namespace store
