/*
 * Keeps a backup storage folder on an SMB share, with one ShareConnection for the space and
 * everything it opens. ShareSpace::open logs in and checks the share, then the folder; after that
 * each operation turns a relative path into a URL with location_.url() and runs on the connection,
 * and shareFailure turns the errno into a Status. Metadata calls go through metadataCall, which
 * may run them twice, so they have to bear repetition. File contents flow through ShareSink and
 * ShareSource, which make their calls without a repeat. Sinks, sources and locks share ownership
 * of the connection, but the space's destructor closes it, and their later calls on the server
 * then fail with ENOTCONN.
 */
#include "store/share_space.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "store/share_connection.h"
#include "store/stream_overlap.h"

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// The size of one read or write call on the server.
const size_t kChunk = 1 << 20;

// A connection that the server ended (it restarted, say): libsmbclient makes a new one on the next call.
bool connectionDropped(int error) { return error == ECONNRESET || error == ECONNABORTED || error == EPIPE; }

// Only chooses the wording of a message. Whether a call is made again depends on
// connectionDropped() alone, so a refused connection or a timeout is reported at once.
bool serverLost(int error) {
    return connectionDropped(error) || error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == EHOSTDOWN || error == ENETUNREACH || error == ENETDOWN;
}

// Gives the port even when it is the default, unlike shareName(), so that a message about an
// unreachable server shows which port was tried.
std::string serverAddress(const ShareLocation& location) {
    return location.host + ":" + std::to_string(location.port);
}

// `what` says what failed ("can't create //HOST/SHARE/x"), `described` names the entry.
Status shareFailure(const ShareLocation& location, const std::string& what, const std::string& described,
                    int error) {
    // A full share and a denied access get messages of their own, without `what`: the first
    // concerns the whole share, the second the entry named by `described`.
    if (error == ENOSPC || error == EDQUOT)
        return Status::error(ErrorCode::kFailed, "the share " + location.shareName() + " is full");
    if (error == EACCES || error == EPERM)
        return Status::error(ErrorCode::kDenied, "permission denied on " + described);
    if (serverLost(error))
        return Status::error(ErrorCode::kFailed, "can't reach the SMB server " + serverAddress(location) +
                                                     ": " + std::strerror(error));
    // ENOENT alone becomes kNotFound; ShareSpace::read tests for that code to word its own
    // message.
    return Status::error(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kFailed,
                         what + ": " + std::strerror(error));
}

// Runs `operation(context)`, a metadata call giving 0 or -1 with errno, and gives 0 or the errno. It is made
// once more, on a new connection, when the old one was found dropped; not after a timeout, which would only
// double the wait on a hung server. Reads and writes of files are never repeated.
template <typename Operation>
int metadataCall(ShareConnection& connection, Operation operation) {
    // errno belongs to the calling thread, so it still holds this call's error after call() has
    // released the mutex, even if another thread uses the connection by then.
    auto once = [&] { return connection.call(operation) == 0 ? 0 : errno; };
    int error = once();
    // The second result is final. A first attempt may have reached the server before the
    // connection dropped, so a repeated mkdir can give EEXIST and a repeated delete ENOENT;
    // makeFolder and remove allow for that.
    return connectionDropped(error) ? once() : error;
}

int statEntry(ShareConnection& connection, const std::string& url, struct stat* st) {
    return metadataCall(connection, [&](SMBCCTX* c) { return smbc_getFunctionStat(c)(c, url.c_str(), st); });
}

int makeFolderAt(ShareConnection& connection, const std::string& url) {
    return metadataCall(connection,
                        [&](SMBCCTX* c) { return smbc_getFunctionMkdir(c)(c, url.c_str(), 0700); });
}

// The folder is opened, read and closed inside one operation, so the mutex is held throughout and
// no handle is left open for close() to deal with.
int listFolder(ShareConnection& connection, const std::string& url, std::vector<std::string>* names) {
    return metadataCall(connection, [&](SMBCCTX* c) {
        // Cleared here and not by the caller, because a repeated operation has to start from an
        // empty list.
        names->clear();
        // opendir reads the whole listing; readdir walks it, with an errno of no meaning at its end.
        SMBCFILE* folder = smbc_getFunctionOpendir(c)(c, url.c_str());
        if (folder == nullptr) return -1;
        while (const struct smbc_dirent* entry = smbc_getFunctionReaddir(c)(c, folder)) {
            std::string name = entry->name;
            // remove() descends into every name listed, so "." would lead it back into the same
            // folder and ".." out of it.
            if (name != "." && name != "..") names->push_back(std::move(name));
        }
        smbc_getFunctionClosedir(c)(c, folder);
        return 0;
    });
}

// Writes a new file in calls of kChunk bytes.
class ShareSink : public ByteSink {
public:
    ShareSink(std::shared_ptr<ShareConnection> connection, SMBCFILE* file, ShareLocation location,
              std::string name)
        : connection_(std::move(connection)),
          file_(file),
          location_(std::move(location)),
          name_(std::move(name)) {
        // The buffer is flushed as soon as it holds kChunk bytes, so it does not grow beyond this
        // reservation.
        buffer_.reserve(kChunk);
    }
    // Without finish(), the file is closed but what buffer_ still holds is not written. The
    // incomplete file stays on the share for the caller to remove.
    ~ShareSink() override {
        if (file_ != nullptr) connection_->closeFile(file_);
    }

    Status write(const void* data, size_t size) override {
        if (file_ == nullptr)
            return Status::error(ErrorCode::kFailed, "can't write " + name_ + ": already finished");
        const char* next = static_cast<const char*>(data);
        while (size > 0) {
            // With 1,000,000 bytes buffered and 100,000 arriving, 48,576 fill the chunk of
            // 1,048,576, which is flushed; the other 51,424 wait in the buffer.
            size_t taken = std::min(size, kChunk - buffer_.size());
            buffer_.insert(buffer_.end(), next, next + taken);
            next += taken;
            size -= taken;
            if (buffer_.size() == kChunk) {
                Status status = flush();
                if (!status.ok()) return status;
            }
        }
        return Status();
    }

    // A file is durable once closed on a server that writes through: there is no fsync over SMB.
    Status finish() override {
        if (file_ == nullptr)
            return Status::error(ErrorCode::kFailed, "can't finish " + name_ + ": already finished");
        // An empty buffer makes no write call, so a file of no bytes goes straight to the close.
        // If the flush fails, file_ stays set and the destructor closes the file.
        Status status = flush();
        if (!status.ok()) return status;
        // Cleared before the close, so that the destructor does not close the file a second time
        // even when this close fails. A later write() or finish() is then refused.
        SMBCFILE* file = std::exchange(file_, nullptr);
        if (connection_->closeFile(file) != 0) return failure("can't close " + name_, errno);
        return Status();
    }

private:
    Status flush() {
        // The server may take less than it was offered, so the loop goes on from `done` until the
        // whole buffer is written.
        size_t done = 0;
        while (done < buffer_.size()) {
            ssize_t n = connection_->call([&](SMBCCTX* c) {
                return smbc_getFunctionWrite(c)(c, file_, buffer_.data() + done, buffer_.size() - done);
            });
            // A write of 0 bytes sets no errno and would keep the loop running for ever, so it
            // counts as an I/O error.
            if (n <= 0) return failure("can't write " + name_, n < 0 ? errno : EIO);
            done += static_cast<size_t>(n);
        }
        buffer_.clear();
        return Status();
    }
    Status failure(const std::string& what, int error) const {
        return shareFailure(location_, what, name_, error);
    }

    const std::shared_ptr<ShareConnection> connection_;
    // Owned by the sink: closed by finish(), or else by the destructor.
    SMBCFILE* file_;  // null once finished
    const ShareLocation location_;
    const std::string name_;
    std::vector<char> buffer_;
};

// Reads a file in calls of kChunk bytes.
class ShareSource : public ArchiveSource {
public:
    ShareSource(std::shared_ptr<ShareConnection> connection, SMBCFILE* file, ShareLocation location,
                std::string name)
        : connection_(std::move(connection)),
          file_(file),
          location_(std::move(location)),
          name_(std::move(name)),
          buffer_(kChunk) {}
    ~ShareSource() override { connection_->closeFile(file_); }

    // The data handed out lies in buffer_ and is overwritten by the next read(). A size of 0 with
    // an ok status is the end of the file; a short read is passed on as it is.
    Status read(const void** data, size_t* size) override {
        ssize_t n = connection_->call(
            [&](SMBCCTX* c) { return smbc_getFunctionRead(c)(c, file_, buffer_.data(), buffer_.size()); });
        if (n < 0) return shareFailure(location_, "can't read " + name_, name_, errno);
        *data = buffer_.data();
        *size = static_cast<size_t>(n);
        return Status();
    }

private:
    const std::shared_ptr<ShareConnection> connection_;
    SMBCFILE* const file_;
    const ShareLocation location_;
    const std::string name_;
    std::vector<char> buffer_;
};

// Holds F.lock open denying all others; the server closes it when the connection dies.
class ShareLock : public SpaceLock {
public:
    ShareLock(std::shared_ptr<ShareConnection> connection, SMBCFILE* file, std::string url)
        : connection_(std::move(connection)), file_(file), url_(std::move(url)) {}
    // Closed before it is deleted, as no one can delete a file held open denying all. Another holder may
    // have opened it in between; then the delete fails and the file stays, as it should.
    ~ShareLock() override {
        connection_->closeFile(file_);
        // The result is ignored, since a lock file left behind locks nothing: lock() opens an
        // existing one just as well. After close() this call does nothing but set ENOTCONN.
        connection_->call([&](SMBCCTX* c) { return smbc_getFunctionUnlink(c)(c, url_.c_str()); });
    }

private:
    const std::shared_ptr<ShareConnection> connection_;
    SMBCFILE* const file_;
    const std::string url_;
};

}  // namespace

Status ShareSpace::open(const ShareLocation& location, const std::string& login, const std::string& password,
                        bool create, std::unique_ptr<ShareSpace>* space) {
    // The only owner until the space is made, so each early return below also closes the
    // connection.
    std::shared_ptr<ShareConnection> connection;
    Status status = ShareConnection::make(login, password, &connection);
    if (!status.ok()) return status;

    // The share itself first: its errors tell the server, the login and the share apart.
    ShareLocation share = location;
    // With the path cleared, url("") names the share itself, and ENOENT here can't be mistaken for
    // a missing folder, which `create` would go on to make.
    share.path.clear();
    struct stat st;
    int error = statEntry(*connection, share.url(""), &st);
    if (error == EACCES || error == EPERM)
        return Status::error(ErrorCode::kDenied,
                             "the share " + location.shareName() + " refused the login of " + login);
    if (error == ENOENT || error == ENODEV)
        return Status::error(ErrorCode::kNotFound, "the share " + location.shareName() + " does not exist");
    if (error != 0)
        return Status::error(ErrorCode::kFailed, "can't reach the SMB server " + serverAddress(location) +
                                                     ": " + std::strerror(error));

    // Asked only once the share has answered, so from here on errors are about the folder.
    error = statEntry(*connection, location.url(""), &st);
    if (error == ENOENT && create) {
        // Makes one level after the other: for "a/b/c" it asks for "a", "a/b" and "a/b/c". Paths
        // are given to `share`, whose own path is empty, because they already start at the share.
        for (size_t start = 0; start <= location.path.size();) {
            size_t end = std::min(location.path.find('/', start), location.path.size());
            std::string made = location.path.substr(0, end);
            int mkdirError = makeFolderAt(*connection, share.url(made));
            // A level that exists is passed over, even if it is a file: then the next mkdir or the
            // check for a folder below fails.
            if (mkdirError != 0 && mkdirError != EEXIST)
                return shareFailure(location, "can't create " + share.name() + "/" + made,
                                    share.name() + "/" + made, mkdirError);
            start = end + 1;
        }
        // Asked again because st holds nothing useful after the failed call, and the check for a
        // folder below needs the new folder's mode.
        error = statEntry(*connection, location.url(""), &st);
    }
    if (error == ENOENT)
        return Status::error(ErrorCode::kNotFound,
                             "the backup storage folder " + location.name() + " does not exist");
    if (error != 0) return shareFailure(location, "can't use " + location.name(), location.name(), error);
    if (!S_ISDIR(st.st_mode))
        return Status::error(ErrorCode::kFailed,
                             "the backup storage folder " + location.name() + " is not a folder");
    space->reset(new ShareSpace(location, std::move(connection)));
    return Status();
}

// name_ is built from the member location_, as the parameter has been moved from by then. That
// needs location_ to be declared before name_ in the class.
ShareSpace::ShareSpace(ShareLocation location, std::shared_ptr<ShareConnection> connection)
    : location_(std::move(location)), name_(location_.name()), connection_(std::move(connection)) {}

// Closed explicitly, as dropping the pointer would not be enough: sinks, sources and locks may
// still hold the connection. Closing it also closes the lock files, which gives up the locks.
ShareSpace::~ShareSpace() { connection_->close(); }

std::string ShareSpace::describe(const std::string& relative) const {
    return relative.empty() ? name_ : name_ + "/" + relative;
}

Status ShareSpace::failure(const std::string& what, const std::string& relative, int error) const {
    return shareFailure(location_, what + " " + describe(relative), describe(relative), error);
}

// Fails for every path, since an entry on a share has no local path to hand out.
Status ShareSpace::checkedPath(const std::string& relative, std::string*) const {
    return Status::error(ErrorCode::kFailed,
                         describe(relative) + " can't be opened in place: it is on a share");
}

Status ShareSpace::stat(const std::string& relative, struct stat* st) const {
    int error = statEntry(*connection_, location_.url(relative), st);
    return error == 0 ? Status() : failure("can't use", relative, error);
}

Status ShareSpace::exists(const std::string& relative, bool* found) const {
    struct stat st;
    int error = statEntry(*connection_, location_.url(relative), &st);
    *found = error == 0;
    // ENOTDIR means that a part of the path above the entry is a file, so the entry can't exist
    // either. On any other error *found is false too, so the status has to be looked at first.
    return error == 0 || error == ENOENT || error == ENOTDIR ? Status()
                                                             : failure("can't use", relative, error);
}

Status ShareSpace::makeFolder(const std::string& relative, bool* existed) const {
    int error = makeFolderAt(*connection_, location_.url(relative));
    // Set before it is known what is there, so it is true for a file of that name as well; the
    // call then fails.
    if (existed != nullptr) *existed = error == EEXIST;
    if (error != EEXIST) return error == 0 ? Status() : failure("can't create", relative, error);
    struct stat st;
    Status status = stat(relative, &st);
    // A file in the way is reported as EEXIST, the error mkdir gave, while an existing folder is a
    // success.
    if (status.ok() && !S_ISDIR(st.st_mode)) status = failure("can't create", relative, EEXIST);
    return status;
}

Status ShareSpace::list(const std::string& relative, std::vector<std::string>* names) const {
    int error = listFolder(*connection_, location_.url(relative), names);
    return error == 0 ? Status() : failure("can't list", relative, error);
}

Status ShareSpace::rename(const std::string& from, const std::string& to, bool* inTheWay) const {
    if (inTheWay != nullptr) *inTheWay = false;
    std::string what = "can't move " + describe(from) + " to " + describe(to);
    // libsmbclient would delete an existing target first: no atomic replace, so none at all.
    struct stat st;
    int error = statEntry(*connection_, location_.url(to), &st);
    // Anything at the target stops the move, an empty folder included. Only ENOENT leads on to the
    // rename; other errors of the stat skip it and are reported below.
    if (error == 0) error = EEXIST;
    if (error == ENOENT) {
        std::string fromUrl = location_.url(from);
        std::string toUrl = location_.url(to);
        error = metadataCall(*connection_, [&](SMBCCTX* c) {
            return smbc_getFunctionRename(c)(c, fromUrl.c_str(), c, toUrl.c_str());
        });
    }
    if (error == 0) return Status();
    // Lets the caller tell an occupied target from other failures. ENOTEMPTY can only come from
    // the rename itself, when the target turned up after the stat.
    if (inTheWay != nullptr) *inTheWay = error == EEXIST || error == ENOTEMPTY;
    return shareFailure(location_, what, describe(from), error);
}

Status ShareSpace::remove(const std::string& relative) const {
    struct stat st;
    int error = statEntry(*connection_, location_.url(relative), &st);
    // Nothing to remove is a success, so a removal that was interrupted can simply be run again.
    if (error == ENOENT) return Status();
    if (error != 0) return failure("can't remove", relative, error);
    std::string url = location_.url(relative);
    if (S_ISDIR(st.st_mode)) {
        // A folder has to be empty before rmdir takes it, so its entries go first, depth first.
        // The first failure ends the loop and leaves the folder with whatever has not been removed
        // yet.
        std::vector<std::string> names;
        Status status = list(relative, &names);
        // At the root the name stands alone: "/" before it would put an empty name into the URL.
        for (size_t i = 0; status.ok() && i < names.size(); ++i)
            status = remove(relative.empty() ? names[i] : relative + "/" + names[i]);
        if (!status.ok()) return status;
    }
    error = metadataCall(*connection_, [&](SMBCCTX* c) {
        return S_ISDIR(st.st_mode) ? smbc_getFunctionRmdir(c)(c, url.c_str())
                                   : smbc_getFunctionUnlink(c)(c, url.c_str());
    });
    // ENOENT is a success here too: another client, or the first attempt of a repeated call, may
    // have removed the entry since the stat.
    return error == 0 || error == ENOENT ? Status() : failure("can't remove", relative, error);
}

// Makes no call: there is no fsync over SMB, and a written file is settled by the close in
// ShareSink::finish.
Status ShareSpace::sync(const std::string&) const { return Status(); }

Status ShareSpace::create(const std::string& relative, std::unique_ptr<ByteSink>* sink) const {
    std::string url = location_.url(relative);
    // O_EXCL makes an existing file an error, so a finished file is not overwritten by a second
    // create() of the same name.
    SMBCFILE* file = connection_->open(url, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file == nullptr) return failure("can't create", relative, errno);
    sink->reset(
        new WriteBehindSink(std::make_unique<ShareSink>(connection_, file, location_, describe(relative))));
    return Status();
}

Status ShareSpace::read(const std::string& relative, std::unique_ptr<ArchiveSource>* source,
                        uint64_t* size) const {
    struct stat st;
    // The stat comes before the open because it gives both the type to check and the size to
    // report.
    Status status = stat(relative, &st);
    if (status.is(ErrorCode::kNotFound))
        return Status::error(ErrorCode::kNotFound, describe(relative) + " is missing");
    if (!status.ok()) return status;
    if (!S_ISREG(st.st_mode))
        return Status::error(ErrorCode::kFailed,
                             "refusing " + describe(relative) + ": it is no regular file");
    std::string url = location_.url(relative);
    SMBCFILE* file = connection_->open(url, O_RDONLY, 0);
    if (file == nullptr) return failure("can't open", relative, errno);
    // The size as it was just before the open; the source itself reads until the server reports
    // the end of the file.
    if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
    source->reset(
        new ReadAheadSource(std::make_unique<ShareSource>(connection_, file, location_, describe(relative))));
    return Status();
}

// The lock file comes first: another machine's clean-up that sees the new folder finds it locked.
Status ShareSpace::makeLockedFolder(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                                    bool* taken) const {
    return lockThenMakeFolder(*this, folder, held, taken);
}

Status ShareSpace::lock(const std::string& folder, std::unique_ptr<SpaceLock>* held, bool* locked) const {
    // The lock file lies beside the folder: "a/b" is locked by "a/b.lock", so it can be taken
    // before the folder exists.
    std::string url = location_.url(folder + ".lock");
    // No O_EXCL here: the lock is the open handle and not the file's existence, so a file left by
    // a holder that died is opened and taken over.
    SMBCFILE* file = connection_->openDenyingAll(url, O_RDWR | O_CREAT);
    *locked = file != nullptr;
    if (file != nullptr) {
        held->reset(new ShareLock(connection_, file, url));
        return Status();
    }
    // EBUSY means that someone else has the file open. That is an ok status with *locked false and
    // `held` untouched, so callers have to check *locked as well as the status.
    return errno == EBUSY ? Status() : failure("can't lock", folder, errno);
}

}  // namespace store
