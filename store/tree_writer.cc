/*
 * Creates restored folders, files, symlinks, nodes and hard links below an open root folder, each
 * relative to a descriptor of its parent. In replace mode, entries other than folders are made
 * under a temporary name and renamed into place; otherwise they are made at their final name. A
 * file is either written in steps, one at a time, or queued whole for worker threads, whose
 * failures come out of collectQueued(). Folder metadata is only recorded along the way and applied
 * by finish(), because adding entries changes a folder's times; queued files must therefore be
 * collected, with waiting, before finish().
 */
#include "store/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;
using base::UniqueFd;

namespace {

const char kAccessAcl[] = "system.posix_acl_access";
// Two cores' worth: the file system's calls for small files cost more than reading them from the archive.
const size_t kQueueWorkers = 2;

// Atomic, so that writers on different threads of one process get different names; the process id
// in the name keeps processes apart.
std::atomic<uint64_t> temporaryCount{0};

// A name for an entry on its way in; a crash leaves it behind in a live tree, recognisable by its prefix.
std::string temporaryName() {
    return ".krrestore-" + std::to_string(::getpid()) + "-" + std::to_string(++temporaryCount);
}

// Reads errno, so it has to be called before anything that may change it.
Status entryFailure(const std::string& path, ErrorCode code = ErrorCode::kFailed) {
    return Status::error(code, "can't restore " + containerPath(path) + ": " + std::strerror(errno));
}

// Keeps the error code, by which callers tell kinds of failure apart, and adds the entry to the
// message.
Status withPath(const std::string& path, const Status& status) {
    return Status::error(status.code(), "can't restore " + containerPath(path) + ": " + status.message());
}

}  // namespace

// The two folder chains get descriptors of their own, so that hardlink() can hold a source and a
// destination folder at once. Members are initialised in the order of their declaration, so
// folders_ must be declared before linkFolders_: the duplicate is taken before `root` is moved
// away. Record 0 stands for the root and is its own parent.
TreeWriter::TreeWriter(UniqueFd root, Mode mode)
    : mode_(mode),
      chown_(::geteuid() == 0),
      folders_(UniqueFd(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0))),
      linkFolders_(std::move(root)),
      folderRecords_(1, Folder{0, kTreeRoot, false, DiskMetadata()}) {}

TreeWriter::~TreeWriter() { abandonFile(); }

Status TreeWriter::open(const std::string& root, Mode mode, std::unique_ptr<TreeWriter>* writer) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return base::systemError("can't open " + root);
    writer->reset(new TreeWriter(std::move(fd), mode));
    return Status();
}

// Makes missing parent folders and picks the name to create the entry under. Outside replace mode
// `temporary` equals `name`, which commit() takes as nothing left to do. The descriptor in
// `folder` is borrowed from folders_ and must be used before the chain is asked for another.
Status TreeWriter::place(const std::string& path, int* folder, std::string* name, std::string* temporary) {
    std::string parent;
    splitTreePath(path, &parent, name);
    Status status = folders_.make(parent, folder);
    if (!status.ok()) return withPath(path, status);
    *temporary = mode_ == Mode::kReplace ? temporaryName() : *name;
    return Status();
}

Status TreeWriter::commit(int folder, const std::string& temporary, const std::string& name,
                          const std::string& path) {
    if (temporary == name) return Status();
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0) return Status();
    // Built before the cleanup below, which may overwrite errno. The busy code sets an entry that
    // can't be replaced apart from one that can't be created.
    Status status =
        Status::error(ErrorCode::kBusy, "can't replace " + containerPath(path) + ": " + std::strerror(errno));
    ::unlinkat(folder, temporary.c_str(), 0);
    return status;
}

Status TreeWriter::folder(const std::string& path, const DiskMetadata& metadata) {
    if (path != kTreeRoot) {
        int parent;
        std::string name, unused;
        Status status = place(path, &parent, &name, &unused);
        if (!status.ok()) return status;
        // Mode 0700 keeps other users out until finish() sets the recorded mode. A folder that
        // exists already is kept with its contents.
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno != EEXIST) return entryFailure(path);
            struct stat st;
            // Not following symlinks means that a symlink to a folder counts as another kind of
            // entry and is replaced, so nothing gets restored through it.
            if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return entryFailure(path);
            if (!S_ISDIR(st.st_mode)) {
                // Only a live tree may hold another kind of entry where the folder goes.
                if (mode_ != Mode::kReplace) {
                    errno = EEXIST;
                    return entryFailure(path);
                }
                if (::unlinkat(parent, name.c_str(), 0) != 0)
                    return Status::error(ErrorCode::kBusy, "can't replace " + containerPath(path) + ": " +
                                                               std::strerror(errno));
                if (::mkdirat(parent, name.c_str(), 0700) != 0) return entryFailure(path);
            }
        }
    }
    noteFolder(path, metadata);
    return Status();
}

// Finds the record of a folder, adding records for it and for the folders above it that have none.
// With only "var" recorded, as 1, "var/www/html" notes the missing lengths 12 and 7 and stops at
// "var"; the second loop then adds "www" under 1 as record 2 and "html" under 2 as record 3.
size_t TreeWriter::recordOf(const std::string& path) {
    std::vector<size_t> missing;  // the lengths of the paths of folders without a record, deepest first
    size_t record = 0;
    for (size_t length = path == kTreeRoot ? 0 : path.size(); length > 0;) {
        auto found = folderIndex_.find(treePathKey(path.substr(0, length)));
        if (found != folderIndex_.end()) {
            record = found->second;
            break;
        }
        missing.push_back(length);
        size_t slash = path.rfind('/', length - 1);
        length = slash == std::string::npos ? 0 : slash;
    }
    for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
        size_t slash = path.rfind('/', *length - 1);
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        // `set` stays false for a folder known just as part of a path, so finish() passes through
        // it and leaves its metadata alone.
        folderRecords_.push_back(Folder{record, path.substr(begin, *length - begin), false, DiskMetadata()});
        record = folderRecords_.size() - 1;
        folderIndex_[treePathKey(path.substr(0, *length))] = record;
    }
    return record;
}

void TreeWriter::noteFolder(const std::string& path, const DiskMetadata& metadata) {
    Folder& folder = folderRecords_[recordOf(path)];
    folder.set = true;
    folder.metadata = metadata;
}

// Unlike folder(), this records metadata only for a folder it makes: one that is there already
// keeps its own, and an entry of another kind is an error instead of being replaced.
Status TreeWriter::wayFolder(const std::string& path, const DiskMetadata& metadata) {
    int parent;
    std::string name, unused;
    Status status = place(path, &parent, &name, &unused);
    if (!status.ok()) return status;
    if (::mkdirat(parent, name.c_str(), 0700) == 0) {
        noteFolder(path, metadata);
        return Status();
    }
    if (errno != EEXIST) return entryFailure(path);
    // Opened just to check that the existing entry is a real folder; a symlink makes this fail.
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() ? Status() : entryFailure(path);
}

Status TreeWriter::beginFile(const std::string& path, const DiskMetadata& metadata, int64_t size) {
    abandonFile();
    // fileFolder_ is borrowed from folders_, so no other entry may be placed until endFile() is
    // done with this one.
    Status status = place(path, &fileFolder_, &fileName_, &fileTemporary_);
    if (!status.ok()) return status;
    // O_EXCL insists on a new file, so data can't go into an existing one or through a symlink.
    // Mode 0600 holds until endFile() sets the metadata.
    file_.reset(::openat(fileFolder_, fileTemporary_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file_.valid()) return entryFailure(path);
    filePath_ = path;
    fileMetadata_ = metadata;
    fileSize_ = size;
    fileEnd_ = 0;
    return Status();
}

// Writes at explicit offsets, so gaps between pieces stay holes. A short write goes on where it
// stopped: if 6000 of 10000 bytes at offset 4096 are taken, the next round writes 4000 at 10096. A
// failure abandons the file, so a new beginFile() is needed before more data.
Status TreeWriter::writeFile(const void* data, size_t size, int64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(file_.get(), bytes, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Status status = entryFailure(filePath_);
            abandonFile();
            return status;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    // The highest offset reached, whatever order the pieces come in; endFile() compares it with
    // the size.
    fileEnd_ = std::max(fileEnd_, offset);
    return Status();
}

Status TreeWriter::endFile() {
    Status status;
    // A sparse file may end in a hole.
    if (fileEnd_ != fileSize_ && ::ftruncate(file_.get(), fileSize_) != 0) status = entryFailure(filePath_);
    // This comes before the mode is set, since on a file with an ACL the group bits of a mode
    // change the ACL's mask.
    if (status.ok() && mode_ == Mode::kReplace) status = dropInheritedAcl();
    if (status.ok()) status = setMetadata(file_.get(), false, fileMetadata_, chown_);
    // Errors from entryFailure() name the entry already; the check keeps the text from being added
    // twice.
    if (!status.ok() && status.message().rfind("can't restore", 0) != 0) status = withPath(filePath_, status);
    // close() can report a delayed write error. The descriptor is released first because Linux
    // frees it even when close() fails, and closing it again could hit another file.
    if (status.ok() && ::close(file_.release()) != 0) status = entryFailure(filePath_);
    if (!status.ok()) {
        abandonFile();
        return status;
    }
    status = commit(fileFolder_, fileTemporary_, fileName_, filePath_);
    // With the name cleared, a later abandonFile() can't delete the file just placed, which
    // outside replace mode still has this very name.
    fileTemporary_.clear();
    return status;
}

Status TreeWriter::dropInheritedAcl() {
    // A file made in a live folder with a default ACL gets an ACL the backed-up file may not have had.
    for (const auto& xattr : fileMetadata_.xattrs)
        if (xattr.first == kAccessAcl) return Status();
    // ENODATA means there was no ACL to drop, ENOTSUP that the file system keeps none.
    if (::fremovexattr(file_.get(), kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP) return Status();
    return entryFailure(filePath_);
}

void TreeWriter::abandonFile() {
    // After a failed close() the descriptor is gone but the name is still there, so both are
    // looked at.
    if (!file_.valid() && fileTemporary_.empty()) return;
    file_.reset();
    if (!fileTemporary_.empty()) ::unlinkat(fileFolder_, fileTemporary_.c_str(), 0);
    fileTemporary_.clear();
}

// Hands a whole file to the workers. OK means only that it was queued; whether writing it worked
// shows in collectQueued().
Status TreeWriter::queueFile(const std::string& path, const DiskMetadata& metadata, int64_t size,
                             std::string data, std::vector<std::pair<int64_t, size_t>> pieces, uint64_t tag) {
    std::string parent, name;
    splitTreePath(path, &parent, &name);
    // Consecutive files of one folder share a descriptor. Each queued file holds a reference, so
    // the descriptor stays open for the workers after queueFolder_ has moved on.
    if (queueFolder_ == nullptr || parent != queueFolderPath_) {
        int folder;
        Status status = folders_.make(parent, &folder);
        if (!status.ok()) return withPath(path, status);
        // The workers' own descriptor: the chain's lasts only until its next call.
        auto shared = std::make_shared<UniqueFd>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (!shared->valid()) return entryFailure(path);
        queueFolder_ = std::move(shared);
        queueFolderPath_ = parent;
    }
    if (pool_ == nullptr) pool_.reset(new FileWriterPool(kQueueWorkers, chown_));
    FileWriterPool::File file;
    file.folder = queueFolder_;
    file.name = std::move(name);
    file.path = path;
    file.metadata = metadata;
    file.size = size;
    file.data = std::move(data);
    file.pieces = std::move(pieces);
    file.tag = tag;
    pool_->add(std::move(file));
    return Status();
}

void TreeWriter::collectQueued(bool wait, std::vector<FileWriterPool::Failure>* failures) {
    if (pool_ != nullptr) pool_->collect(wait, failures);
}

Status TreeWriter::symlink(const std::string& path, const std::string& target, const DiskMetadata& metadata) {
    int folder;
    std::string name, temporary;
    Status status = place(path, &folder, &name, &temporary);
    if (!status.ok()) return status;
    if (::symlinkat(target.c_str(), folder, temporary.c_str()) != 0) return entryFailure(path);
    // Set before commit(), so that in replace mode the symlink takes its final name with its
    // metadata complete.
    status = setSymlinkMetadata(folder, temporary, metadata, chown_);
    if (!status.ok()) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return withPath(path, status);
    }
    return commit(folder, temporary, name, path);
}

Status TreeWriter::node(const std::string& path, mode_t type, dev_t device, const DiskMetadata& metadata) {
    int folder;
    std::string name, temporary;
    Status status = place(path, &folder, &name, &temporary);
    if (!status.ok()) return status;
    if (::mknodat(folder, temporary.c_str(), type | 0600, device) != 0) return entryFailure(path);
    // Set through a descriptor of the node itself: no path lookup that a swapped-in symlink could divert.
    UniqueFd fd(::openat(folder, temporary.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // The type is compared in case another entry took the name between mknodat() and openat(). A
    // mismatch sets no errno, so one is supplied for the message.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || (st.st_mode & S_IFMT) != type) {
        if (fd.valid()) errno = EEXIST;
        status = entryFailure(path);
    } else {
        // The flag is true only here, for an O_PATH descriptor, on which calls such as fchmod()
        // fail with EBADF.
        status = setMetadata(fd.get(), true, metadata, chown_);
        if (!status.ok()) status = withPath(path, status);
    }
    if (!status.ok()) {
        if (temporary != name) ::unlinkat(folder, temporary.c_str(), 0);
        return status;
    }
    return commit(folder, temporary, name, path);
}

// `existing` must be on disk by now: if it was queued, the queue has to be collected first. Its
// folder is looked up through linkFolders_, so that place(), which uses folders_, leaves `source`
// valid.
Status TreeWriter::hardlink(const std::string& path, const std::string& existing) {
    std::string existingParent, existingName;
    splitTreePath(existing, &existingParent, &existingName);
    int source;
    Status status = linkFolders_.open(existingParent, &source);
    if (!status.ok()) return withPath(path, status);
    int folder;
    std::string name, temporary;
    status = place(path, &folder, &name, &temporary);
    if (!status.ok()) return status;
    // Flags of 0 link a symlink itself and not what it points to.
    if (::linkat(source, existingName.c_str(), folder, temporary.c_str(), 0) != 0) return entryFailure(path);
    return commit(folder, temporary, name, path);
}

Status TreeWriter::finish() {
    queueFolder_.reset();
    queueFolderPath_.clear();
    std::vector<std::vector<size_t>> children(folderRecords_.size());
    for (size_t i = 1; i < folderRecords_.size(); ++i) children[folderRecords_[i].parent].push_back(i);
    // Contents first: a folder's own times and mode come after everything inside it.
    struct Visit {
        size_t record;
        size_t next;      // the child to visit next
        size_t pathSize;  // of the path of the folder holding it (0: the root)
    };
    // An explicit stack, so deep trees don't use up the thread's stack. With "var" and "var/www"
    // recorded, "var/www" gets its metadata first, then "var", then the root.
    std::vector<Visit> visits{{0, 0, 0}};
    std::string path = kTreeRoot;
    folders_.reset();
    while (!visits.empty()) {
        Visit& visit = visits.back();
        if (visit.next < children[visit.record].size()) {
            size_t child = children[visit.record][visit.next++];
            size_t pathSize = path == kTreeRoot ? 0 : path.size();
            path = childTreePath(path, folderRecords_[child].name);
            // This may move the vector and leave `visit` dangling, hence the `continue` straight
            // after.
            visits.push_back(Visit{child, 0, pathSize});
            continue;
        }
        const Folder& folder = folderRecords_[visit.record];
        if (folder.set) {
            int fd;
            Status status = folders_.open(path, &fd);
            if (status.ok()) status = setMetadata(fd, false, folder.metadata, chown_);
            if (!status.ok()) return withPath(path, status);
        }
        // Goes back to the holding folder's path: "var/www" is cut to 3 characters, "var", and
        // that to 0, which stands for the root.
        path.resize(visit.pathSize);
        if (path.empty()) path = kTreeRoot;
        visits.pop_back();
    }
    // Leaves just the unset root record, so another finish() does not apply the same metadata
    // again. An error above returns earlier and keeps the records.
    folderRecords_.resize(1);
    folderRecords_[0].set = false;
    folderIndex_.clear();
    return Status();
}

}  // namespace store
