#include "store/tree_restorer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "store/archive_reader.h"
#include "store/disk_metadata.h"
#include "store/early_writeback.h"
#include "store/overlapped_digest.h"
#include "store/restore_view.h"
#include "store/tree_path.h"
#include "store/tree_writer.h"

namespace store {

using base::ErrorCode;

namespace {

const size_t kEntriesPerCheckpoint = 256;
const uint64_t kBytesPerCheckpoint = 8 << 20;
// Files up to this size go to the writer's workers whole (store/tree_writer.h, queueFile()); larger ones are
// written block by block as they are read.
const int64_t kQueuedFileSize = 256 << 10;

bool kindMatches(EntryKind kind, mode_t type) {
    switch (kind) {
        case EntryKind::kFile:
            return type == AE_IFREG;
        case EntryKind::kDirectory:
            return type == AE_IFDIR;
        case EntryKind::kSymlink:
            return type == AE_IFLNK;
        case EntryKind::kCharDevice:
            return type == AE_IFCHR;
        case EntryKind::kBlockDevice:
            return type == AE_IFBLK;
        case EntryKind::kFifo:
            return type == AE_IFIFO;
    }
    return false;
}

DiskMetadata metadataOf(const IndexEntry& entry) {
    DiskMetadata metadata;
    metadata.uid = entry.uid;
    metadata.gid = entry.gid;
    metadata.mode = entry.mode & 07777;
    metadata.times[1] = {static_cast<time_t>(entry.mtimeNs / 1000000000),
                         static_cast<long>(entry.mtimeNs % 1000000000)};
    return metadata;
}

class RestoreRun {
public:
    RestoreRun(const std::vector<BackupRecord>& chain, const IndexLocator& indexes, ArchiveOpener* opener,
               const std::string& target, const RestoreOptions& options, ArchiveObserver* observer,
               RestoreStats* stats)
        : chain_(chain),
          indexes_(indexes),
          opener_(opener),
          target_(target),
          options_(options),
          observer_(observer),
          stats_(stats),
          progressText_(options.phaseText + "...") {}

    Status run();

private:
    Status checkpoint();
    void advance();
    // An entry that failed: skipped with a warning when the options allow, else the run's error.
    Status entryFailed(const std::string& path, bool folder, const Status& error);
    bool underFailedFolder(const std::string& path) const;

    // Where the entries of an archive that its hard links name (as its index says) were put, by the
    // treePathKey() of their names in the archive.
    struct Placed {
        bool done = false;      // false: skipped with a warning, or not in place yet
        std::string elsewhere;  // where, when not at its own name
    };
    using PlacedFiles = std::unordered_map<std::string, Placed>;

    Status restoreArchive(size_t holder);
    Status restoreEntry(size_t holder, struct archive_entry* entry, const std::string& name,
                        PlacedFiles* placed);
    // Copies the current file's data (of `size` bytes) into the writer, or into `pieces` when that is given
    // (queued files), and checks it against `digest` unless that is empty. Returns what ends the run (a
    // damaged archive, data that does not match its digest, a cancel); a failed write is the entry's error,
    // in *entryError.
    struct Pieces {
        std::string data;
        std::vector<std::pair<int64_t, size_t>> places;
    };
    Status copyData(size_t holder, const std::string& path, int64_t size, const std::string& digest,
                    Pieces* pieces, Status* entryError);
    // Hands a small file to the writer's workers, as copyData() returns; whether it got in place comes with
    // collectQueued(), which clears *place if not.
    Status queueFile(size_t holder, int64_t size, const std::string& path, const DiskMetadata& metadata,
                     const std::string& digest, Placed* place, Status* entryError);
    // Takes the queued files that failed (waiting for all with `wait`): skipped with a warning when the
    // options allow, else the run's error.
    Status collectQueued(bool wait);
    Status damaged(size_t holder, const std::string& what) const;

    const std::vector<BackupRecord>& chain_;
    const IndexLocator& indexes_;
    ArchiveOpener* opener_;
    const std::string& target_;
    const RestoreOptions& options_;
    ArchiveObserver* observer_;
    RestoreStats* stats_;
    const std::string progressText_;

    bool whole_ = false;  // the whole view into an empty folder
    std::unique_ptr<RestoreView> view_;
    std::unique_ptr<TreeWriter> writer_;
    std::unique_ptr<EarlyWriteback> writeback_;  // of a new tree, which its caller syncs at the end
    std::unique_ptr<ArchiveReader> reader_;
    OverlappedDigest digest_;  // of the file being written; hashes the reader's blocks, so gone before it
    std::unordered_set<std::string> failedFolders_;
    uint64_t total_ = 0;     // archive bytes to read
    uint64_t finished_ = 0;  // archive bytes of the archives already read
    uint64_t entries_ = 0;
    uint64_t sinceCheckpoint_ = 0;
    int reported_ = -1;
};

Status RestoreRun::checkpoint() {
    return observer_->cancelled() ? Status::error(ErrorCode::kCancelled, "the restore was cancelled")
                                  : Status();
}

void RestoreRun::advance() {
    uint64_t done = finished_ + (reader_ != nullptr ? reader_->bytesIn() : 0);
    // 100 only once everything is in place: the last bytes are read before their entries are written.
    int percent = total_ == 0 ? 99 : static_cast<int>(std::min<uint64_t>(99, done * 100 / total_));
    if (percent <= reported_) return;
    reported_ = percent;
    observer_->progress(percent, progressText_);
}

Status RestoreRun::entryFailed(const std::string& path, bool folder, const Status& error) {
    if (!options_.ignoreErrors && !(options_.skipLocked && error.is(ErrorCode::kBusy))) return error;
    observer_->warning(error.message());
    ++stats_->skipped;
    if (folder) failedFolders_.insert(path);
    return Status();
}

bool RestoreRun::underFailedFolder(const std::string& path) const {
    if (failedFolders_.empty()) return false;
    std::string rest = path, name;
    for (;;) {
        std::string parent;
        splitTreePath(rest, &parent, &name);
        if (parent.empty()) return false;
        if (failedFolders_.count(parent) != 0) return true;
        rest = std::move(parent);
    }
}

Status RestoreRun::damaged(size_t holder, const std::string& what) const {
    return Status::error(ErrorCode::kFailed,
                         "the archive of backup " + chain_[holder].id + " is damaged: " + what);
}

Status RestoreRun::run() {
    *stats_ = RestoreStats();
    std::vector<std::string> selection;
    for (const std::string& path : options_.paths) {
        std::string treePath;
        Status status = treePathOf(path, &treePath);
        if (!status.ok()) return status;
        selection.push_back(treePath);
    }
    whole_ = options_.paths.empty();
    if (whole_) writeback_ = std::make_unique<EarlyWriteback>(target_);
    Status status = RestoreView::load(indexes_, chain_, selection, &view_);
    if (status.ok())
        status = TreeWriter::open(target_, whole_ ? TreeWriter::Mode::kNewTree : TreeWriter::Mode::kReplace,
                                  &writer_);
    if (!status.ok()) return status;
    for (const IndexEntry& folder : view_->wayFolders()) {
        status = writer_->wayFolder(folder.path, metadataOf(folder));
        if (!status.ok()) status = entryFailed(folder.path, true, status);
        if (!status.ok()) return status;
    }
    for (size_t holder = 0; holder < chain_.size(); ++holder)
        if (view_->needs(holder)) total_ += chain_[holder].size;
    advance();
    for (size_t holder = 0; holder < chain_.size(); ++holder) {
        if (!view_->needs(holder)) continue;
        status = restoreArchive(holder);
        if (!status.ok()) return status;
    }
    std::string missing;
    status = view_->firstPending(&missing);
    if (!status.ok()) return status;
    if (!missing.empty()) {
        // Find the archive that should have held it, for the message.
        for (size_t holder = 0; holder < chain_.size(); ++holder)
            if (view_->pending(missing, holder) != nullptr)
                return damaged(holder, containerPath(missing) + " is missing");
    }
    status = writer_->finish();
    if (status.ok() && writeback_ != nullptr) status = writeback_->finish();
    if (!status.ok()) return status;
    if (reported_ < 100) observer_->progress(100, progressText_);
    return Status();
}

Status RestoreRun::restoreArchive(size_t holder) {
    std::unique_ptr<ArchiveSource> source;
    Status status = checkpoint();
    if (status.ok()) status = opener_->open(chain_[holder], &source);
    if (status.ok())
        status =
            ArchiveReader::open(std::move(source), "the archive of backup " + chain_[holder].id, &reader_);
    if (!status.ok()) return status;
    ++stats_->archives;
    PlacedFiles placed;
    for (;;) {
        struct archive_entry* entry = nullptr;
        bool found = false;
        status = reader_->next(&entry, &found);
        if (!status.ok()) return status;
        if (!found) break;
        if (++entries_ % kEntriesPerCheckpoint == 0) {
            status = checkpoint();
            if (status.ok()) status = collectQueued(false);
            if (!status.ok()) return status;
        }
        status = restoreEntry(holder, entry, treePathOfArchiveName(archive_entry_pathname(entry)), &placed);
        if (!status.ok()) return status;
        advance();
    }
    // Hard links in the next archive may name the files queued here, and `placed` goes now.
    status = collectQueued(true);
    if (!status.ok()) return status;
    finished_ += reader_->bytesIn();
    reader_.reset();
    return Status();
}

Status RestoreRun::restoreEntry(size_t holder, struct archive_entry* entry, const std::string& name,
                                PlacedFiles* placed) {
    RestoreView::Entry* wanted = view_->pending(name, holder);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
        if (wanted == nullptr) return Status();
        wanted->done = true;
        if (underFailedFolder(name)) return Status();
        // The file it names may still be on its way in.
        Status status = collectQueued(true);
        if (!status.ok()) return status;
        std::string source = treePathOfArchiveName(hardlink);
        auto existing = placed->find(treePathKey(source));
        if (existing == placed->end())
            return damaged(holder, containerPath(name) + " links to " +
                                       (source[0] == '/' ? source : containerPath(source)) +
                                       ", which it lacks");
        // Its file was skipped with a warning: so is the link.
        if (!existing->second.done)
            return entryFailed(
                name, false,
                Status::error(ErrorCode::kFailed, "can't restore " + containerPath(name) +
                                                      ": the file it links to was not restored"));
        status =
            writer_->hardlink(name, existing->second.elsewhere.empty() ? source : existing->second.elsewhere);
        if (!status.ok()) return entryFailed(name, false, status);
        ++stats_->entries;
        if (view_->linkedTo(name, holder)) (*placed)[treePathKey(name)] = Placed{true, ""};
        return Status();
    }
    // A file that is not restored itself may hold the data of restored hard links to it.
    std::string path = name;
    if (wanted == nullptr) {
        const std::vector<std::string>* links = view_->linksTo(name, holder);
        if (links == nullptr) return Status();
        for (const std::string& link : *links) {
            wanted = view_->pending(link, holder);
            if (wanted != nullptr) {
                path = link;
                break;
            }
        }
        if (wanted == nullptr) return Status();
    }
    const mode_t type = archive_entry_filetype(entry);
    if (!kindMatches(wanted->kind, type))
        return damaged(holder, containerPath(name) + " is not of the kind its index says");
    wanted->done = true;
    Placed* place =
        type == AE_IFDIR || !view_->linkedTo(name, holder) ? nullptr : &(*placed)[treePathKey(name)];
    if (place != nullptr) *place = Placed();  // until it is in place
    if (underFailedFolder(path)) return Status();
    const DiskMetadata metadata = DiskMetadata::of(entry);
    Status status;
    switch (type) {
        case AE_IFDIR:
            status = writer_->folder(path, metadata);
            break;
        case AE_IFREG:
            if (whole_ && archive_entry_size(entry) <= kQueuedFileSize) {
                Status fatal = queueFile(holder, archive_entry_size(entry), path, metadata,
                                         wanted->digestHex(), place, &status);
                if (!fatal.ok()) return fatal;
                break;
            }
            status = writer_->beginFile(path, metadata, archive_entry_size(entry));
            if (status.ok()) {
                Status fatal =
                    copyData(holder, path, archive_entry_size(entry), wanted->digestHex(), nullptr, &status);
                if (!fatal.ok()) return fatal;
                if (status.ok()) status = writer_->endFile();
            }
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            status = writer_->symlink(path, target != nullptr ? target : "", metadata);
            break;
        }
        default:
            status = writer_->node(path, type, archive_entry_rdev(entry), metadata);
            break;
    }
    if (!status.ok()) return entryFailed(path, type == AE_IFDIR, status);
    ++stats_->entries;
    if (place != nullptr) *place = Placed{true, path == name ? "" : path};
    return Status();
}

Status RestoreRun::queueFile(size_t holder, int64_t size, const std::string& path,
                             const DiskMetadata& metadata, const std::string& digest, Placed* place,
                             Status* entryError) {
    Pieces pieces;
    pieces.data.reserve(static_cast<size_t>(size));
    Status status = copyData(holder, path, size, digest, &pieces, entryError);
    if (!status.ok()) return status;
    *entryError = writer_->queueFile(path, metadata, size, std::move(pieces.data), std::move(pieces.places),
                                     reinterpret_cast<uintptr_t>(place));
    return Status();
}

Status RestoreRun::collectQueued(bool wait) {
    std::vector<FileWriterPool::Failure> failures;
    writer_->collectQueued(wait, &failures);
    for (const FileWriterPool::Failure& failure : failures) {
        // Entries of `placed` stay where they are while it lives, and it lives until all are collected. A
        // file no hard link names has none.
        if (failure.tag != 0) *reinterpret_cast<Placed*>(failure.tag) = Placed();
        --stats_->entries;
        Status status = entryFailed(failure.path, false, failure.status);
        if (!status.ok()) return status;
    }
    return Status();
}

Status RestoreRun::copyData(size_t holder, const std::string& path, int64_t size, const std::string& digest,
                            Pieces* pieces, Status* entryError) {
    // The data block given to the digest belongs to the reader until the next read: the digest is settled
    // before each, and dropped on every way out but the one that finishes it.
    struct Drop {
        OverlappedDigest* digest;
        ~Drop() { digest->reset(); }
    } drop{&digest_};
    int64_t digested = 0;  // the data comes in order of offsets, holes between: the digest has all up to here
    bool inOrder = true;
    for (;;) {
        const void* data;
        size_t length;
        int64_t offset;
        bool end;
        digest_.settle();
        Status status = reader_->readData(&data, &length, &offset, &end);
        if (!status.ok()) return status;
        if (end) break;
        if (!digest.empty()) {
            inOrder = inOrder && offset >= digested;
            if (inOrder) {
                digest_.updateZeros(static_cast<uint64_t>(offset - digested));
                digest_.update(data, length);
                digested = offset + static_cast<int64_t>(length);
            }
        }
        if (pieces != nullptr) {
            pieces->data.append(static_cast<const char*>(data), length);
            pieces->places.emplace_back(offset, length);
        } else {
            *entryError = writer_->writeFile(data, length, offset);
            if (!entryError->ok()) return Status();
        }
        stats_->bytes += length;
        if (writeback_ != nullptr) writeback_->written(length);
        sinceCheckpoint_ += length;
        if (sinceCheckpoint_ >= kBytesPerCheckpoint) {
            sinceCheckpoint_ = 0;
            advance();
            status = checkpoint();
            if (!status.ok()) return status;
        }
    }
    if (digest.empty()) return Status();
    if (digested < size) digest_.updateZeros(static_cast<uint64_t>(size - digested));
    if (inOrder && digest_.finish() == digest) return Status();
    // Damage, not a busy file: never skipped, and the file never takes its place.
    if (pieces == nullptr) writer_->abandonFile();
    return damaged(holder, containerPath(path) + " does not match its recorded digest");
}

}  // namespace

Status restoreTree(const std::vector<BackupRecord>& chain, const IndexLocator& indexes, ArchiveOpener* opener,
                   const std::string& target, const RestoreOptions& options, ArchiveObserver* observer,
                   RestoreStats* stats) {
    return RestoreRun(chain, indexes, opener, target, options, observer, stats).run();
}

}  // namespace store
