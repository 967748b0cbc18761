/*
 * Streams one backup's merged entry index into in-memory tables that a restore then queries
 * archive by archive. load() checks each index entry, maps its holder ID to a chain position, and
 * sorts it into the entries to restore, the folders leading to them, or neither. The per-holder
 * tables share that chain position as their index, so the queries expect a position below the
 * chain's length. Progress lives in each entry's done flag, reached through pending();
 * firstPending() reads the index a second time to find what is left.
 */
#include "store/restore_view.h"

#include <algorithm>
#include <set>

#include "store/content_digest.h"
#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// Whether a tree path stays inside its tree: "." or names joined by '/', none empty, "." or "..".
bool safeTreePath(const std::string& path) {
    // The root is let through first, because the loop below refuses "." as a name.
    if (path == kTreeRoot) return true;
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    size_t begin = 0;
    for (;;) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(begin, end - begin);
        // An empty name catches a leading, doubled or trailing slash: "a/" yields "a", then an
        // empty name at the end, and is refused.
        if (name.empty() || name == "." || name == "..") return false;
        if (end == path.size()) return true;
        begin = end + 1;
    }
}

std::string parentOf(const std::string& path) {
    std::string parent, name;
    splitTreePath(path, &parent, &name);
    return parent;
}

// The character after the prefix must be '/', so "a/bc" is not within "a/b" although the text
// matches.
bool within(const std::string& path, const std::string& folder) {
    return folder == kTreeRoot || path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

}  // namespace

Status RestoreView::load(const IndexLocator& indexes, const std::vector<BackupRecord>& chain,
                         const std::vector<std::string>& selection, std::unique_ptr<RestoreView>* view) {
    if (chain.empty()) return Status::error(ErrorCode::kInvalidArgument, "no backup to restore");
    const std::string& id = chain.back().id;
    std::unique_ptr<ChainIndexReader> reader;
    Status status = ChainIndexReader::open(id, indexes, &reader);
    if (!status.ok()) return status;
    const std::string& indexPath = reader->indexPaths().front();
    std::unordered_map<std::string, size_t> positions;
    for (size_t i = 0; i < chain.size(); ++i) positions[chain[i].id] = i;

    std::unique_ptr<RestoreView> loaded(new RestoreView);
    loaded->indexes_ = indexes;
    loaded->id_ = id;
    loaded->links_.resize(chain.size());
    loaded->sources_.resize(chain.size());
    loaded->holders_.assign(chain.size(), false);
    std::set<std::string> ways;
    for (const std::string& path : selection) {
        // Selecting "a/b/c" adds "a/b" and "a"; the walk stops at the root, which is never added.
        for (std::string parent = parentOf(path); !parent.empty() && parent != kTreeRoot;
             parent = parentOf(parent))
            ways.insert(parent);
    }
    // Only an exact match removes a path from this set, so a selected folder needs an index entry
    // of its own; entries below it don't count.
    std::set<std::string> missing(selection.begin(), selection.end());
    IndexEntry entry;
    for (;;) {
        bool found = false;
        status = reader->next(&entry, &found);
        if (!status.ok()) return status;
        if (!found) break;
        // Runs before the selection is applied, so one bad path or unknown holder fails the load
        // even if that entry would not be restored.
        if (!safeTreePath(entry.path) || (!entry.hardlink.empty() && !safeTreePath(entry.hardlink)))
            return Status::error(ErrorCode::kFailed,
                                 "the entry index " + indexPath + " holds an unsafe path: " +
                                     (safeTreePath(entry.path) ? entry.hardlink : entry.path));
        auto holder = positions.find(entry.holderId);
        if (holder == positions.end())
            return Status::error(ErrorCode::kFailed, "the entry index " + indexPath + " names backup " +
                                                         entry.holderId +
                                                         ", which is not in the chain of backup " + id);
        bool selected = selection.empty();
        for (size_t i = 0; !selected && i < selection.size(); ++i)
            selected = within(entry.path, selection[i]);
        if (!selected) {
            // A folder that is both selected and on the way to another selection never gets here:
            // it is restored as an ordinary entry.
            if (ways.count(entry.path) != 0 && entry.kind == EntryKind::kDirectory)
                loaded->wayFolders_.push_back(entry);
            continue;
        }
        missing.erase(entry.path);
        Entry& restored = loaded->entries_[entry.path];
        restored.kind = entry.kind;
        restored.holder = static_cast<uint32_t>(holder->second);
        restored.setDigest(entry.digest);
        loaded->holders_[holder->second] = true;
        if (!entry.hardlink.empty()) {
            loaded->links_[holder->second][entry.hardlink].push_back(entry.path);
            // Stays even when the matching list in links_ is dropped below, since a source
            // restored by itself must still be known as a link target.
            loaded->sources_[holder->second].insert(treePathKey(entry.hardlink));
        }
    }
    if (!missing.empty())
        return Status::error(ErrorCode::kNotFound,
                             "backup " + id + " has no " + containerPath(*missing.begin()));
    // Hard link sources that are restored from the same archive take their data themselves.
    for (size_t holder = 0; holder < chain.size(); ++holder) {
        auto& links = loaded->links_[holder];
        for (auto it = links.begin(); it != links.end();) {
            const Entry* source = loaded->entries_.find(it->first);
            // If "y" links to "x" in archive 0 but "x" is now held by archive 1, the list stays
            // and "y" takes the data from archive 0. erase() returns the next iterator, so the
            // loop advances either way.
            it = source != nullptr && source->holder == holder ? links.erase(it) : std::next(it);
        }
    }
    *view = std::move(loaded);
    // Every failure above returns before *view is assigned, so the caller never gets a half-filled
    // view.
    return Status();
}

RestoreView::Entry* RestoreView::pending(const std::string& path, size_t holder) {
    Entry* entry = entries_.find(path);
    // The holder test matters because an older archive may contain a superseded version of the
    // same path.
    return entry == nullptr || entry->holder != holder || entry->done ? nullptr : entry;
}

void RestoreView::Entry::setDigest(const std::string& hex) {
    const std::string bytes = digestBytes(hex);
    // 64 hex digits give the 32 bytes that fit; non-empty text decoding to another length is
    // unreadable. The array is written only for kKept, so recorded must be consulted before
    // digest.
    recorded = hex.empty()                     ? Digest::kNone
               : bytes.size() == digest.size() ? Digest::kKept
                                               : Digest::kUnreadable;
    if (recorded == Digest::kKept) std::copy(bytes.begin(), bytes.end(), digest.begin());
}

std::string RestoreView::Entry::digestHex() const {
    switch (recorded) {
        case Digest::kNone:
            return "";
        case Digest::kUnreadable:
            // Not hex digits, so comparing it with a computed digest's text always fails.
            return "unreadable";
        case Digest::kKept:
            break;
    }
    return store::digestHex(digest.data(), digest.size());
}

const std::vector<std::string>* RestoreView::linksTo(const std::string& source, size_t holder) const {
    // Looks up without inserting; the returned list belongs to the view.
    auto it = links_[holder].find(source);
    return it == links_[holder].end() ? nullptr : &it->second;
}

Status RestoreView::firstPending(std::string* path) const {
    path->clear();
    std::unique_ptr<ChainIndexReader> reader;
    Status status = ChainIndexReader::open(id_, indexes_, &reader);
    IndexEntry entry;
    // Entries absent from the table were not selected and are passed over. On a read error the
    // path stays empty, as it does when all is done, so the status has to be checked first.
    for (bool found = true; status.ok();) {
        status = reader->next(&entry, &found);
        if (!status.ok() || !found) break;
        const Entry* restored = entries_.find(entry.path);
        if (restored != nullptr && !restored->done) {
            *path = entry.path;
            break;
        }
    }
    return status;
}

}  // namespace store
