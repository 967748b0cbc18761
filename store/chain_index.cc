#include "store/chain_index.h"

#include <algorithm>
#include <map>
#include <utility>

#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;

// The chain's view: the whole view at the bottom, read in canonical order, with each newer index's own
// entries and deletions applied; at a path, the newest index that holds or deletes it decides (holding first,
// within one index). Most entries come unchanged from the bottom, so the next path of each index's entries
// and of its deletions wait in a heap: an entry of the bottom before all of them costs one comparison however
// long the chain, and only at a changed path are the changes looked at.
class ChainIndexReader::Merge {
public:
    // `levels`: the chain's indexes, the newest first and the whole view last.
    explicit Merge(const std::vector<std::unique_ptr<EntryIndexReader>>& levels)
        : levels_(levels), heads_(levels.size() - 1) {}

    Status next(IndexEntry* entry, bool* found) {
        Status status;
        if (!started_) {
            started_ = true;
            status = levels_.back()->next(&base_, &haveBase_);
            for (size_t level = 0; status.ok() && level < heads_.size(); ++level) {
                status = advance(Change{level, false});
                if (status.ok()) status = advance(Change{level, true});
            }
            if (!status.ok()) return status;
        }
        for (;;) {
            if (changes_.empty() ||
                (haveBase_ && compareTreePaths(base_.path, pathOf(changes_.front())) < 0)) {
                *found = haveBase_;
                if (!haveBase_) return Status();
                *entry = std::move(base_);
                return levels_.back()->next(&base_, &haveBase_);
            }
            // The first change taken at a path is the newest index's, which decides.
            const std::string path = pathOf(changes_.front());
            Change decisive = take();
            const bool held = !decisive.deletion;
            if (held) *entry = std::move(heads_[decisive.level].held);
            status = advance(decisive);
            while (status.ok() && !changes_.empty() && pathOf(changes_.front()) == path)
                status = advance(take());
            if (status.ok() && haveBase_ && base_.path == path)
                status = levels_.back()->next(&base_, &haveBase_);
            if (!status.ok()) return status;
            if (held) {
                *found = true;
                return Status();
            }
        }
    }

private:
    // The next own entry and the next deletion of an index above the whole view.
    struct Head {
        IndexEntry held;
        std::string deletion;
    };
    // One of them, waiting in the heap.
    struct Change {
        size_t level;  // the index's place in the chain, the newest 0
        bool deletion;
    };

    const std::string& pathOf(const Change& change) const {
        return change.deletion ? heads_[change.level].deletion : heads_[change.level].held.path;
    }
    // Whether `a` comes after `b`: by path, then the newer index first, then its entry before its deletion.
    bool after(const Change& a, const Change& b) const {
        int order = compareTreePaths(pathOf(a), pathOf(b));
        if (order != 0) return order > 0;
        if (a.level != b.level) return a.level > b.level;
        return a.deletion && !b.deletion;
    }
    Change take() {
        std::pop_heap(changes_.begin(), changes_.end(),
                      [this](const Change& a, const Change& b) { return after(a, b); });
        Change change = changes_.back();
        changes_.pop_back();
        return change;
    }
    // Reads the index's next change of the kind `change` had, and puts it in the heap when there is one.
    Status advance(const Change& change) {
        bool found = false;
        EntryIndexReader& level = *levels_[change.level];
        Head& head = heads_[change.level];
        Status status =
            change.deletion ? level.nextDeletion(&head.deletion, &found) : level.next(&head.held, &found);
        if (!status.ok() || !found) return status;
        changes_.push_back(change);
        std::push_heap(changes_.begin(), changes_.end(),
                       [this](const Change& a, const Change& b) { return after(a, b); });
        return Status();
    }

    const std::vector<std::unique_ptr<EntryIndexReader>>& levels_;
    std::vector<Head> heads_;      // of every index but the whole view
    std::vector<Change> changes_;  // a heap, the first change to apply at its front
    bool started_ = false;
    IndexEntry base_;  // the next entry of the whole view
    bool haveBase_ = false;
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
    if (merge_ == nullptr) merge_ = std::make_unique<Merge>(levels_);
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
