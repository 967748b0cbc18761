#include "store/tree_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "store/chain_index.h"
#include "store/entries_ahead.h"
#include "store/entry_index.h"
#include "store/folder_chain.h"
#include "store/overlapped_digest.h"
#include "store/path_filter.h"
#include "store/tar_writer.h"
#include "store/tree_path.h"
#include "store/tree_walker.h"

namespace store {

using base::ErrorCode;
using base::UniqueFd;

namespace {

const size_t kEntriesPerCheckpoint = 256;
const size_t kBufferSize = 1 << 20;
const uint64_t kBytesPerCheckpoint = 8 << 20;
// What an entry costs besides its data, for the progress: a tar header.
const uint64_t kEntryCost = 512;
// Files opened ahead of the one being archived, with their first bytes asked of the disk, so that the disk
// has many reads in hand while the archive takes the current file (a cold cache reads small files one seek
// each). Bounded: each holds a descriptor.
const size_t kFilesAhead = 64;
const off_t kBytesAhead = 1 << 20;
// How far ahead of a large file's reads its next bytes are asked of the disk.
const off_t kReadAhead = 4 << 20;

bool kindOf(mode_t mode, EntryKind* kind) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            *kind = EntryKind::kFile;
            return true;
        case S_IFDIR:
            *kind = EntryKind::kDirectory;
            return true;
        case S_IFLNK:
            *kind = EntryKind::kSymlink;
            return true;
        case S_IFCHR:
            *kind = EntryKind::kCharDevice;
            return true;
        case S_IFBLK:
            *kind = EntryKind::kBlockDevice;
            return true;
        case S_IFIFO:
            *kind = EntryKind::kFifo;
            return true;
        default:
            return false;
    }
}

int64_t nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void fillFromStat(const struct stat& st, IndexEntry* entry) {
    entry->mode = st.st_mode & 07777;
    entry->uid = st.st_uid;
    entry->gid = st.st_gid;
    entry->size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? st.st_size : 0;
    entry->mtimeNs = nanoseconds(st.st_mtim);
    entry->ctimeNs = nanoseconds(st.st_ctim);
    entry->inode = st.st_ino;
    entry->nlink = st.st_nlink;
    entry->rdev = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? st.st_rdev : 0;
}

// Whether the base's entry still stands for the walked one, so that its data need not be read again. Any
// change of contents, owner, mode, links or extended attributes changes the ctime.
bool unchanged(const IndexEntry& base, const IndexEntry& now) {
    return base.kind == now.kind && base.size == now.size && base.mtimeNs == now.mtimeNs &&
           base.ctimeNs == now.ctimeNs && base.inode == now.inode && base.mode == now.mode &&
           base.uid == now.uid && base.gid == now.gid && base.rdev == now.rdev &&
           base.linkTarget == now.linkTarget;
}

// The bytes an entry will take to read: a sparse file's holes cost nothing.
uint64_t readCost(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return kEntryCost;
    uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    return kEntryCost + std::min(static_cast<uint64_t>(st.st_size), allocated);
}

// One archiveTree() call: a first pass walks the tree into the index, comparing it with the base index, and
// a second reads back the entries to archive, in the same order, and archives them.
class ArchiveRun {
public:
    ArchiveRun(const std::string& root, const std::string& indexPath, const ArchiveOptions& options,
               ByteSink* sink, ArchiveObserver* observer, ArchiveStats* stats)
        : root_(root),
          indexPath_(indexPath),
          options_(options),
          sink_(sink),
          observer_(observer),
          stats_(stats),
          progressText_(options.phaseText + "...") {}

    Status run();

private:
    Status checkpoint();
    Status tick();
    // An entry that can't be read: with ignoreErrors a warning and the entry is left out, else the run fails.
    Status entryFailed(const Status& error);
    // The same for an entry the walk can't read, on the walk's thread: the warning waits in walkWarnings_
    // for reportWalkWarnings() on this one.
    Status walkFailed(const Status& error);
    void reportWalkWarnings();
    void advance(uint64_t amount);

    Status indexTree();
    Status addDeletion(const std::string& path);
    Status archiveHeld();
    // Opens into ahead_ the files of `batch` up to kFilesAhead past `current` not considered yet.
    void openAhead(FolderChain* folders, const std::vector<IndexEntry>& batch, size_t current);
    // Archives one entry of the index, from `opened` when it was opened ahead; `keep` false when it was left
    // out.
    Status archiveEntry(FolderChain* folders, IndexEntry* entry, base::UniqueFd opened, bool* keep);
    // Left out of the archive and the index: it vanished, or it can't be read and errors are ignored.
    Status leaveOut(const Status& error, bool* keep);
    // Copies a file's data into the archive and gives the entry the digest of what the archive holds.
    Status copyData(int fd, const TarEntry& tarEntry, IndexEntry* entry, bool* keep);
    Status writeZeros(int64_t size);
    // The digest of a regular file written to the archive: its data's, or that of the file it links to.
    void noteDigest(const TarEntry& tarEntry, IndexEntry* entry);

    const std::string& root_;
    const std::string& indexPath_;
    const ArchiveOptions& options_;
    ByteSink* sink_;
    ArchiveObserver* observer_;
    ArchiveStats* stats_;
    const std::string progressText_;

    PathFilter filter_;
    std::unique_ptr<ChainIndexReader> base_;
    std::mutex walkWarningsMutex_;
    std::vector<std::string> walkWarnings_;  // guarded by walkWarningsMutex_
    std::unique_ptr<EntryIndexWriter> index_;
    std::unique_ptr<TarWriter> tar_;
    std::vector<char> buffer_;
    std::vector<base::UniqueFd> ahead_;  // by the batch's position: files opened ahead
    size_t aheadEnd_ = 0;                // the batch's entries before this were considered for opening
    std::vector<char> zeros_;
    OverlappedDigest digest_;  // hashes buffer_ while the archive takes it
    // The digests of archived files whose other links are still to come, by path, with the count of those
    // links: later paths are hard links to the first in the archive.
    struct Linked {
        std::string digest;
        uint64_t linksLeft;
    };
    std::unordered_map<std::string, Linked> linked_;
    uint64_t ticks_ = 0;
    uint64_t total_ = 0;  // the cost of the entries to archive, as the walk found them
    uint64_t done_ = 0;
    int reported_ = -1;
};

Status ArchiveRun::checkpoint() {
    return observer_->cancelled() ? Status::error(ErrorCode::kCancelled, "the backup was cancelled")
                                  : Status();
}

Status ArchiveRun::tick() { return ++ticks_ % kEntriesPerCheckpoint == 0 ? checkpoint() : Status(); }

Status ArchiveRun::entryFailed(const Status& error) {
    if (!options_.ignoreErrors) return error;
    observer_->warning(error.message());
    return Status();
}

void ArchiveRun::advance(uint64_t amount) {
    done_ += amount;
    int percent = total_ == 0 ? 100 : static_cast<int>(std::min<uint64_t>(100, done_ * 100 / total_));
    if (percent <= reported_) return;
    reported_ = percent;
    observer_->progress(percent, progressText_);
}

Status ArchiveRun::run() {
    *stats_ = ArchiveStats();
    if (options_.backupId.empty()) return Status::error(ErrorCode::kInvalidArgument, "no backup ID");
    Status status = PathFilter::create(options_.includes, options_.excludes, &filter_);
    if (!status.ok()) return status;
    if (!options_.baseId.empty()) {
        status = ChainIndexReader::open(options_.baseId, options_.locateIndex, &base_);
        if (!status.ok()) return status;
    }
    unsigned threads = options_.threads > 0 ? static_cast<unsigned>(options_.threads)
                                            : std::max(1u, std::thread::hardware_concurrency());
    status = TarWriter::open(options_.compression, static_cast<int>(threads), sink_, &tar_);
    if (status.ok())
        status = EntryIndexWriter::create(indexPath_, options_.backupId, options_.baseId,
                                          IndexScope::kChanges, &index_);
    if (!status.ok()) return status;
    reported_ = 0;
    observer_->progress(0, progressText_);
    status = indexTree();
    if (status.ok()) status = archiveHeld();
    if (status.ok()) status = tar_->close();
    if (status.ok()) status = sink_->finish();
    if (status.ok()) status = index_->finish();
    if (!status.ok()) return status;
    stats_->archiveBytes = tar_->bytesOut();
    if (reported_ < 100) observer_->progress(100, progressText_);
    return Status();
}

Status ArchiveRun::addDeletion(const std::string& path) {
    ++stats_->deleted;
    Status status = index_->addDeletion(path);
    return status.ok() ? tick() : status;
}

Status ArchiveRun::indexTree() {
    // The walk and the base's view are read on threads of their own while this one compares them.
    std::atomic<bool> stopWalk{false};
    TreeWalker walker(
        root_, filter_, [this](const Status& error) { return walkFailed(error); },
        [&stopWalk]() {
            return stopWalk ? Status::error(ErrorCode::kCancelled, "the backup was cancelled") : Status();
        });
    EntriesAhead<WalkEntry> walk(
        [&walker](WalkEntry* entry, bool* found) { return walker.next(entry, found); }, &stopWalk);
    std::unique_ptr<EntriesAhead<IndexEntry>> base;
    if (base_ != nullptr)
        base = std::make_unique<EntriesAhead<IndexEntry>>(
            [this](IndexEntry* entry, bool* found) { return base_->next(entry, found); });
    IndexEntry previous;
    bool havePrevious = false;
    Status status;
    if (base != nullptr) status = base->next(&previous, &havePrevious);
    WalkEntry walked;
    IndexEntry entry;
    for (;;) {
        bool found = false;
        if (status.ok()) status = walk.next(&walked, &found);
        reportWalkWarnings();
        if (!status.ok()) return status;
        if (!found) break;
        if (!kindOf(walked.st.st_mode, &entry.kind)) continue;
        // Both run in canonical order: what the base has before this entry is gone.
        while (havePrevious && compareTreePaths(previous.path, walked.path) < 0) {
            status = addDeletion(previous.path);
            if (status.ok()) status = base->next(&previous, &havePrevious);
            if (!status.ok()) return status;
        }
        entry.path = walked.path;
        fillFromStat(walked.st, &entry);
        entry.linkTarget = walked.linkTarget;
        bool inBase = havePrevious && previous.path == walked.path;
        // The index records only what this backup holds: an unchanged entry stays in its base's view.
        bool held = !inBase || !unchanged(previous, entry);
        if (held) {
            entry.holderId = options_.backupId;
            entry.hardlink.clear();
            entry.digest.clear();
            total_ += readCost(walked.st);
        }
        if (inBase) status = base->next(&previous, &havePrevious);
        if (status.ok() && held) status = index_->add(entry);
        if (status.ok()) status = tick();
        ++stats_->entries;
    }
    while (havePrevious) {
        status = addDeletion(previous.path);
        if (status.ok()) status = base->next(&previous, &havePrevious);
        if (!status.ok()) return status;
    }
    return Status();
}

Status ArchiveRun::walkFailed(const Status& error) {
    if (!options_.ignoreErrors) return error;
    std::lock_guard<std::mutex> lock(walkWarningsMutex_);
    walkWarnings_.push_back(error.message());
    return Status();
}

void ArchiveRun::reportWalkWarnings() {
    std::vector<std::string> warnings;
    {
        std::lock_guard<std::mutex> lock(walkWarningsMutex_);
        warnings.swap(walkWarnings_);
    }
    for (const std::string& warning : warnings) observer_->warning(warning);
}

Status ArchiveRun::archiveHeld() {
    UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return base::systemError("can't open " + root_);
    // Opening ahead has folders of its own, so that the archive's folders are opened by name when their
    // entries' turn comes, as if nothing were opened ahead.
    FolderChain aheadFolders(UniqueFd(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0)));
    FolderChain folders(std::move(root));
    buffer_.resize(kBufferSize);
    std::vector<IndexEntry> batch;
    int64_t after = 0;
    for (;;) {
        Status status = index_->nextHeld(after, kEntriesPerCheckpoint, &batch);
        if (!status.ok()) return status;
        if (batch.empty()) return Status();
        ahead_.clear();
        ahead_.resize(batch.size());
        aheadEnd_ = 0;
        for (size_t i = 0; i < batch.size(); ++i) {
            IndexEntry& entry = batch[i];
            after = entry.row;
            bool keep = true;
            openAhead(&aheadFolders, batch, i);
            status = checkpoint();
            if (status.ok()) status = archiveEntry(&folders, &entry, std::move(ahead_[i]), &keep);
            if (!status.ok()) return status;
            if (keep) {
                ++stats_->archived;
                status = index_->update(entry);
            } else {
                --stats_->entries;
                status = index_->remove(entry.row);
                IndexEntry previous;
                bool inBase = false;
                if (status.ok() && base_ != nullptr) status = base_->find(entry.path, &previous, &inBase);
                if (status.ok() && inBase) status = addDeletion(entry.path);
            }
            if (!status.ok()) return status;
            advance(kEntryCost);
        }
    }
}

namespace {

// Opens a regular file to archive; O_NONBLOCK: a fifo put in the file's place must not block the open.
base::UniqueFd openFile(int folder, const std::string& name) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOATIME));
    if (!fd.valid() && errno == EPERM) fd.reset(::openat(folder, name.c_str(), flags));
    return fd;
}

// Whether `name` in `folder` is still the file open as `fd`; else errno says why not (ENOENT: gone).
bool stillNamed(int folder, const std::string& name, int fd) {
    struct stat named, held;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    errno = 0;
    return ::fstat(fd, &held) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev;
}

}  // namespace

void ArchiveRun::openAhead(FolderChain* folders, const std::vector<IndexEntry>& batch, size_t current) {
    // A file that can't be opened here is opened again when its turn comes, and its error handled then.
    for (; aheadEnd_ < batch.size() && aheadEnd_ <= current + kFilesAhead; ++aheadEnd_) {
        const IndexEntry& entry = batch[aheadEnd_];
        if (entry.kind != EntryKind::kFile || entry.size == 0 || aheadEnd_ == current) continue;
        std::string parent, name;
        splitTreePath(entry.path, &parent, &name);
        int folder = -1;
        if (!folders->open(parent, &folder).ok()) continue;
        ahead_[aheadEnd_] = openFile(folder, name);
        if (ahead_[aheadEnd_].valid())
            ::posix_fadvise(ahead_[aheadEnd_].get(), 0, std::min<off_t>(entry.size, kBytesAhead),
                            POSIX_FADV_WILLNEED);
    }
}

Status ArchiveRun::leaveOut(const Status& error, bool* keep) {
    *keep = false;
    // A live tree changes while it is archived: an entry that vanished is no error.
    if (error.is(ErrorCode::kNotFound)) {
        observer_->warning(error.message());
        return Status();
    }
    return entryFailed(error);
}

Status ArchiveRun::archiveEntry(FolderChain* folders, IndexEntry* entry, UniqueFd opened, bool* keep) {
    std::string parent, name;
    splitTreePath(entry->path, &parent, &name);
    int folder = -1;
    Status status = folders->open(parent, &folder);
    if (!status.ok()) return leaveOut(status, keep);
    UniqueFd fd;
    if (entry->kind == EntryKind::kFile) {
        // A file opened ahead stands only while its name still holds it: what changed since is noticed as if
        // it were opened now.
        if (opened.valid() && !stillNamed(folder, name, opened.get())) {
            if (errno == ENOENT) return leaveOut(entryError("open", entry->path), keep);
            opened.reset();
        }
        fd = opened.valid() ? std::move(opened) : openFile(folder, name);
        if (!fd.valid()) return leaveOut(entryError("open", entry->path), keep);
    } else if (entry->kind == EntryKind::kDirectory) {
        fd.reset(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return leaveOut(entryError("open", entry->path), keep);
    }
    struct stat st;
    int rc = fd.valid() ? ::fstat(fd.get(), &st) : ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) return leaveOut(entryError("examine", entry->path), keep);
    EntryKind kind;
    if (!kindOf(st.st_mode, &kind) || kind != entry->kind)
        return leaveOut(Status::error(ErrorCode::kNotFound,
                                      "can't archive " + containerPath(entry->path) + ": it was replaced"),
                        keep);
    // What libarchive looks up by path goes through our open folder, never through the tree's symlinks.
    std::string source =
        "/proc/self/fd/" + std::to_string(fd.valid() && kind == EntryKind::kDirectory ? fd.get() : folder);
    if (kind != EntryKind::kDirectory) source += '/' + name;
    TarEntry tarEntry;
    status = tar_->readMetadata(entry->path, source, fd.get(), st, &tarEntry);
    if (!status.ok()) return leaveOut(status, keep);
    status = tar_->writeHeader(&tarEntry);
    if (!status.ok()) return status;
    fillFromStat(st, entry);
    entry->linkTarget = tarEntry.symlink;
    entry->hardlink = tarEntry.hardlink;
    if (kind != EntryKind::kFile) return Status();
    if (tarEntry.hasData) status = copyData(fd.get(), tarEntry, entry, keep);
    if (status.ok()) noteDigest(tarEntry, entry);
    return status;
}

void ArchiveRun::noteDigest(const TarEntry& tarEntry, IndexEntry* entry) {
    if (!tarEntry.hardlink.empty()) {
        // The link resolver names only files archived before, each noted below; should one be missing, the
        // entry is restored unchecked rather than checked against a wrong digest.
        auto first = linked_.find(tarEntry.hardlink);
        if (first == linked_.end()) return;
        entry->digest = first->second.digest;
        if (--first->second.linksLeft == 0) linked_.erase(first);
        return;
    }
    if (!tarEntry.hasData) entry->digest = digest_.finish();  // an empty file's
    if (entry->nlink > 1) linked_[entry->path] = Linked{entry->digest, entry->nlink - 1};
}

Status ArchiveRun::writeZeros(int64_t size) {
    if (size <= 0) return Status();
    digest_.updateZeros(static_cast<uint64_t>(size));
    if (zeros_.empty()) zeros_.resize(kBufferSize);
    while (size > 0) {
        size_t n = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(zeros_.size())));
        Status status = tar_->writeData(zeros_.data(), n);
        if (!status.ok()) return status;
        size -= static_cast<int64_t>(n);
    }
    return Status();
}

Status ArchiveRun::copyData(int fd, const TarEntry& tarEntry, IndexEntry* entry, bool* keep) {
    const int64_t size = tarEntry.size;
    if (size > static_cast<int64_t>(kBufferSize)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<DataRegion> regions = tarEntry.regions;
    if (regions.empty()) regions.push_back(DataRegion{0, size});
    int64_t offset = 0;
    uint64_t sinceCheckpoint = 0;
    Status problem;  // why the rest of the file is zeros
    for (const DataRegion& region : regions) {
        // The writer drops what falls into holes: zeros cost no reading there.
        Status status = writeZeros(region.offset - offset);
        if (!status.ok()) return status;
        offset = std::max(offset, region.offset);
        const int64_t end = std::min(size, region.offset + region.length);
        while (offset < end && problem.ok()) {
            size_t want = static_cast<size_t>(std::min<int64_t>(end - offset, kBufferSize));
            digest_.settle();
            if (size > static_cast<int64_t>(kBufferSize) && offset + kReadAhead < end)
                ::posix_fadvise(fd, offset + kReadAhead, static_cast<off_t>(want), POSIX_FADV_WILLNEED);
            ssize_t n = ::pread(fd, buffer_.data(), want, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                problem = n < 0 ? entryError("read", entry->path)
                                : Status::error(ErrorCode::kNotFound, "can't read all of " +
                                                                          containerPath(entry->path) +
                                                                          ": it shrank while being read");
                break;
            }
            digest_.update(buffer_.data(), static_cast<size_t>(n));
            status = tar_->writeData(buffer_.data(), static_cast<size_t>(n));
            if (!status.ok()) return status;
            offset += n;
            stats_->bytes += static_cast<uint64_t>(n);
            advance(static_cast<uint64_t>(n));
            sinceCheckpoint += static_cast<uint64_t>(n);
            if (sinceCheckpoint >= kBytesPerCheckpoint) {
                sinceCheckpoint = 0;
                status = checkpoint();
                if (!status.ok()) return status;
            }
        }
        if (!problem.ok()) break;
    }
    if (!problem.ok() && !problem.is(ErrorCode::kNotFound) && !options_.ignoreErrors) return problem;
    // The header promised `size` bytes.
    Status status = writeZeros(size - offset);
    if (!status.ok()) return status;
    entry->digest = digest_.finish();
    return problem.ok() ? Status() : leaveOut(problem, keep);
}

}  // namespace

Status archiveTree(const std::string& root, const std::string& indexPath, const ArchiveOptions& options,
                   ByteSink* sink, ArchiveObserver* observer, ArchiveStats* stats) {
    return ArchiveRun(root, indexPath, options, sink, observer, stats).run();
}

}  // namespace store
