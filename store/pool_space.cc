/*
 * Presents a Ceph pool as a tree of folders and files. Names are entries of a catalogue behind
 * tree_, keyed by full path, while a file's bytes lie in pieces under a random data name that its
 * entry carries. Changes are decided in callbacks that get a view of the catalogue and fill in
 * what to set and remove; update() adds a count of changes to committed data, which
 * renameGuarded() compares with the mark its caller got from dataMark(). A file is entered as
 * being written, filled through a sink, then entered again as finished with its size.
 */
#include "store/pool_space.h"

#include <set>

#include "base/random_id.h"
#include "store/pool_files.h"
#include "store/pool_lease.h"
#include "store/storage_layout.h"

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// Counts the changes to the committed backups of data/: the mark a guarded rename compares. Its first byte
// keeps it apart from every entry's name, which is plain text.
const std::string kChangesKey = std::string(1, '\x01') + "data-changes";
constexpr size_t kDataNameBytes = 16;

// Whether `key` is a committed backup's or below one: data/ID, as pending and trashed data have names
// beginning with '.' there.
bool inData(const std::string& key) {
    const std::string data = StorageLayout::data() + "/";
    // "data/7" and "data/7/index" count, "data" and "data/" do not. The length is tested before
    // the character after the slash is looked at.
    return key.compare(0, data.size(), data) == 0 && key.size() > data.size() && key[data.size()] != '.';
}

// Whether `key` is `folder` itself or below it; every key is below the root ("").
bool within(const std::string& key, const std::string& folder) {
    // The slash after the prefix is required, so "data/10" is not taken to lie within "data/1".
    return folder.empty() || key == folder ||
           (key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
            key[folder.size()] == '/');
}

// The count of changes to data/; anyone with access to the pool may have written the catalogue, so a value
// that is no count reads as none.
uint64_t changesOf(const PoolTree::View& view) {
    auto found = view.values.find(kChangesKey);
    // 19 digits fit in 64 bits, whose limit is about 1.8 * 10^19, so stoull() below can't throw; a
    // 20th digit could overflow.
    if (found == view.values.end() || found->second.empty() || found->second.size() > 19 ||
        found->second.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoull(found->second);
}

// The files at or below `relative` in `view`.
std::vector<PoolEntry> filesWithin(const PoolTree::View& view, const std::string& relative) {
    std::vector<PoolEntry> files;
    for (const auto& value : view.values) {
        PoolEntry entry;
        // Files still marked as being written are included, so that remove() also clears the
        // pieces of a writer that stopped. Values that do not parse are passed over.
        if (within(value.first, relative) && PoolEntry::parse(value.second, &entry) &&
            entry.kind != PoolEntry::Kind::kFolder)
            files.push_back(entry);
    }
    return files;
}

}  // namespace

PoolSpace::PoolSpace(std::shared_ptr<PoolConnection> connection)
    : connection_(connection), name_(connection->location().name()), tree_(connection) {}

Status PoolSpace::open(const PoolLocation& location, const PoolSettings& settings, const std::string& login,
                       const std::string& key, bool create, std::unique_ptr<PoolSpace>* space) {
    std::shared_ptr<PoolConnection> connection;
    Status status = PoolConnection::open(location, settings, login, key, &connection);
    if (!status.ok()) return status;
    std::unique_ptr<PoolSpace> made(new PoolSpace(connection));
    if (create) {
        status = made->tree_.make();
    } else {
        // No key is asked for: the read only shows whether the storage is there, and its kNotFound
        // is reworded to name the location.
        PoolTree::View view;
        status = made->tree_.read({}, {}, &view);
        if (status.is(ErrorCode::kNotFound))
            status = Status::error(ErrorCode::kNotFound,
                                   "the backup storage folder " + location.name() + " does not exist");
    }
    if (!status.ok()) return status;
    *space = std::move(made);
    return Status();
}

Status PoolSpace::missing(const std::string& what, const std::string& relative) const {
    return Status::error(ErrorCode::kNotFound,
                         "can't " + what + " " + describe(relative) + ": it does not exist");
}

Status PoolSpace::update(std::vector<std::string> keys, const std::vector<std::string>& below,
                         const PoolTree::Decide& decide, bool freeing) const {
    // Read along with the caller's keys, so that the new count is worked out from the same view as
    // the change itself.
    keys.push_back(kChangesKey);
    return tree_.update(
        keys, below,
        [&](const PoolTree::View& view, PoolTree::Change* change) {
            Status status = decide(view, change);
            if (!status.ok()) return status;
            bool data = false;
            for (const auto& set : change->set) data = data || inData(set.first);
            for (const std::string& removed : change->removed) data = data || inData(removed);
            // One update counts once, however many keys it touches: moving a folder of five
            // entries into data/ takes 41 to 42.
            if (data) change->set[kChangesKey] = std::to_string(changesOf(view) + 1);
            return Status();
        },
        freeing);
}

Status PoolSpace::checkedPath(const std::string& relative, std::string*) const {
    return Status::error(ErrorCode::kFailed, describe(relative) + " is in a pool, not a local file");
}

Status PoolSpace::exists(const std::string& relative, bool* found) const {
    // For the root, being able to read the catalogue is enough; any other name needs a key of its
    // own. A failed read leaves *found false.
    PoolTree::View view;
    Status status = tree_.read({relative}, {}, &view);
    *found = status.ok() && (relative.empty() || view.has(relative));
    return status;
}

Status PoolSpace::makeFolder(const std::string& relative, bool* existed) const {
    if (existed != nullptr) *existed = false;
    return update({relative}, {}, [&](const PoolTree::View& view, PoolTree::Change* change) {
        PoolEntry entry;
        if (view.entry(relative, &entry)) {
            if (entry.kind != PoolEntry::Kind::kFolder)
                return Status::error(ErrorCode::kFailed,
                                     "can't create " + describe(relative) + ": a file is there");
            if (existed != nullptr) *existed = true;
            return Status();
        }
        change->set[relative] = PoolEntry().value();
        return Status();
    });
}

Status PoolSpace::list(const std::string& relative, std::vector<std::string>* names) const {
    names->clear();
    PoolTree::View view;
    Status status = tree_.read({relative}, {relative}, &view);
    if (!status.ok()) return status;
    if (!relative.empty() && !view.has(relative)) return missing("list", relative);
    std::set<std::string> found;
    // Keys are full paths, so the children are cut out of them: under "data", "data/7/index" loses
    // 5 characters, leaving "7/index", and yields "7". The set keeps one "7" however many entries
    // lie below it, and sorts the names.
    const size_t skip = relative.empty() ? 0 : relative.size() + 1;
    for (const auto& value : view.values) {
        if (value.first == relative || value.first[0] == kChangesKey[0]) continue;
        const std::string rest = value.first.substr(skip);
        found.insert(rest.substr(0, rest.find('/')));
    }
    names->assign(found.begin(), found.end());
    return Status();
}

Status PoolSpace::rename(const std::string& from, const std::string& to, bool* inTheWay) const {
    RenameGuard anything;
    return renameGuarded(from, to, &anything, inTheWay);
}

// All conditions are checked on the one view the rename is built from: the names in
// guard->present, the mark, `from`, then `to`. The first two fail with kBusy and show through
// guard->missing or guard->changed which one it was. An empty mark turns its check off.
Status PoolSpace::renameGuarded(const std::string& from, const std::string& to, RenameGuard* guard,
                                bool* inTheWay) const {
    if (inTheWay != nullptr) *inTheWay = false;
    guard->missing.clear();
    guard->changed = false;
    std::vector<std::string> keys = guard->present;
    keys.push_back(from);
    keys.push_back(to);
    // Carried out of the callback to renew the mark: a caller who came with "41" and moved a
    // backup into data/ leaves with "42", as update() counted this rename, so its next guarded
    // rename is not stopped by its own change.
    uint64_t changes = 0;
    Status status = update(
        keys, {from},
        [&](const PoolTree::View& view, PoolTree::Change* change) {
            for (const std::string& entry : guard->present) {
                if (!view.has(entry)) {
                    guard->missing = entry;
                    return Status::error(ErrorCode::kBusy, describe(entry) + " is missing");
                }
            }
            changes = changesOf(view);
            if (!guard->mark.empty() && guard->mark != std::to_string(changes)) {
                guard->changed = true;
                return Status::error(ErrorCode::kBusy, name_ + " changed meanwhile");
            }
            if (!view.has(from)) return missing("rename", from);
            if (view.has(to)) {
                if (inTheWay != nullptr) *inTheWay = true;
                return Status::error(ErrorCode::kFailed,
                                     "can't rename " + describe(from) + ": " + describe(to) + " exists");
            }
            for (const auto& value : view.values) {
                if (!within(value.first, from)) continue;
                change->removed.insert(value.first);
                // From "p/9" to "data/9", the key "p/9/index" becomes "data/9" plus "/index", and
                // "p/9" itself adds an empty rest. The value moves unchanged and the data name
                // with it, so no piece is copied.
                change->set[to + value.first.substr(from.size())] = value.second;
            }
            return Status();
        },
        true);
    // The rename itself counted as a change when it touched data/.
    if (status.ok() && !guard->mark.empty() && (inData(from) || inData(to)))
        guard->mark = std::to_string(changes + 1);
    return status;
}

Status PoolSpace::removePiecesOf(const std::vector<PoolEntry>& files) const {
    for (const PoolEntry& file : files) {
        // Only a finished entry has its size recorded; for one still being written, the null size
        // makes removePieces() search for the end.
        Status status =
            removePieces(*connection_, file.data, file.kind == PoolEntry::Kind::kFile ? &file.size : nullptr);
        if (!status.ok()) return status;
    }
    return Status();
}

Status PoolSpace::remove(const std::string& relative) const {
    // The pieces go first and the names last, in one write: should this stop half-way, the names are still
    // there for the next removal to finish. Only data on its way out is removed (the trash, a pending backup
    // whose writer is done or gone), so no reader meets a name whose pieces went.
    PoolTree::View view;
    Status status = tree_.read({relative}, {relative}, &view);
    std::vector<PoolEntry> files;
    if (status.ok()) files = filesWithin(view, relative);
    if (status.ok()) status = removePiecesOf(files);
    std::set<std::string> gone;
    // Told apart by data name, as a file made anew under the same path has other pieces.
    for (const PoolEntry& file : files) gone.insert(file.data);
    std::vector<PoolEntry> late;  // files a writer that outlived its lease added meanwhile
    if (status.ok())
        status = update(
            {relative}, {relative},
            [&](const PoolTree::View& now, PoolTree::Change* change) {
                // Starts afresh should the callback run more than once, so that `late` matches the
                // change that went through.
                late.clear();
                for (const auto& value : now.values)
                    if (within(value.first, relative)) change->removed.insert(value.first);
                for (const PoolEntry& file : filesWithin(now, relative))
                    if (gone.count(file.data) == 0) late.push_back(file);
                return Status();
            },
            true);
    return status.ok() ? removePiecesOf(late) : status;
}

Status PoolSpace::create(const std::string& relative, std::unique_ptr<ByteSink>* sink) const {
    // Drawn anew for each file, so that its pieces do not mix with those of an earlier file of the
    // same name.
    const std::string data = base::randomHex(kDataNameBytes);
    PoolEntry writing;
    writing.kind = PoolEntry::Kind::kWriting;
    writing.data = data;
    // Entered before the first piece is sent: if the writer stops, this entry is how remove()
    // finds the pieces.
    Status status = update({relative}, {}, [&](const PoolTree::View& view, PoolTree::Change* change) {
        if (view.has(relative))
            return Status::error(ErrorCode::kFailed, "can't create " + describe(relative) + ": it exists");
        change->set[relative] = writing.value();
        return Status();
    });
    if (!status.ok()) return status;
    std::shared_ptr<PoolConnection> connection = connection_;
    // The sink may outlive the space: it commits through a tree of its own on the same connection.
    auto commit = [connection, relative, writing, name = describe(relative)](uint64_t size) {
        PoolEntry finished = writing;
        finished.kind = PoolEntry::Kind::kFile;
        finished.size = size;
        PoolTree tree(connection);
        return tree.update({relative}, {}, [&](const PoolTree::View& view, PoolTree::Change* change) {
            auto found = view.values.find(relative);
            // The whole value is compared, data name included, so a file removed and created again
            // under this name is not overwritten by the old writer. A file also has to be finished
            // before its folder is renamed, since the entry is looked up under the path it was
            // created with.
            if (found == view.values.end() || found->second != writing.value())
                return Status::error(ErrorCode::kFailed, name + " was removed while it was written");
            change->set[relative] = finished.value();
            return Status();
        });
    };
    sink->reset(new PoolFileSink(connection_, data, describe(relative), commit));
    return Status();
}

Status PoolSpace::read(const std::string& relative, std::unique_ptr<ArchiveSource>* source,
                       uint64_t* size) const {
    PoolTree::View view;
    Status status = tree_.read({relative}, {}, &view);
    if (!status.ok()) return status;
    PoolEntry entry;
    if (!view.has(relative)) return Status::error(ErrorCode::kNotFound, describe(relative) + " is missing");
    if (!view.entry(relative, &entry) || entry.kind != PoolEntry::Kind::kFile)
        return Status::error(ErrorCode::kFailed, describe(relative) + " is not a finished file");
    if (size != nullptr) *size = entry.size;
    // Bound to the data name, not the path, so a later rename does not disturb the reading.
    source->reset(new PoolFileSource(connection_, entry.data, describe(relative), entry.size));
    return Status();
}

Status PoolSpace::makeLockedFolder(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                                   bool* taken) const {
    return lockThenMakeFolder(*this, folder, held, taken);
}

Status PoolSpace::lock(const std::string& folder, std::unique_ptr<SpaceLock>* held, bool* locked) const {
    std::unique_ptr<PoolLease> lease;
    Status status = PoolLease::take(connection_, folder, &lease, locked);
    // Another holder is no error: the status is ok, *locked is false and *held is left untouched.
    if (status.ok() && *locked) *held = std::move(lease);
    return status;
}

Status PoolSpace::dataMark(std::string* mark) const {
    PoolTree::View view;
    Status status = tree_.read({kChangesKey}, {}, &view);
    // Reads "0" when nothing was counted, so the mark is not empty, which renameGuarded() would
    // take as no check.
    if (status.ok()) *mark = std::to_string(changesOf(view));
    return status;
}

}  // namespace store
