#ifndef STORE_SHARE_SPACE_H_
#define STORE_SHARE_SPACE_H_

#include <memory>
#include <string>

#include "store/share_location.h"
#include "store/storage_space.h"

struct stat;

namespace store {

class ShareConnection;

// A storage space on an SMB share, reached through libsmbclient with a login and a password: no mount, no
// helper program, and never a guest login when the password is refused. The server's facts shape it:
//  - create() opens with O_CREAT|O_EXCL, which is atomic on the server;
//  - rename() is a single server rename to a name that does not exist (libsmbclient's rename over an
//    existing name deletes it first, so an existing name is checked and refused);
//  - there is no fsync: a file is durable once closed on a server that writes through (`sync always`);
//  - there are no byte-range locks: lock(F) holds F.lock (a file beside the folder, so that the folder can
//    be renamed while it is held) open with a deny-all share mode, which other clients can't open until it
//    is closed; the server closes it when the holder's connection dies. Releasing deletes it.
// One libsmbclient context serves the space; its calls are serialised (a context is not thread-safe), in
// calls of about 1 MiB. A sink, source or lock may outlive its space, which closes their files when it goes.
class ShareSpace : public StorageSpace {
public:
    // Connects and checks the location's folder: made (with its parents below the share) when `create`,
    // else kNotFound ("the backup storage folder NAME does not exist") when missing. Errors name the server
    // (unreachable), the share and login ("the share //HOST/SHARE refused the login of USER"), a missing
    // share, or a denied access; the password appears in none.
    static base::Status open(const ShareLocation& location, const std::string& login,
                             const std::string& password, bool create, std::unique_ptr<ShareSpace>* space);
    ~ShareSpace() override;

    const std::string& where() const override { return name_; }
    std::string describe(const std::string& relative) const override;
    bool inPlace() const override { return false; }
    base::Status checkedPath(const std::string& relative, std::string* path) const override;

    base::Status exists(const std::string& relative, bool* found) const override;
    base::Status makeFolder(const std::string& relative, bool* existed = nullptr) const override;
    base::Status list(const std::string& relative, std::vector<std::string>* names) const override;
    base::Status rename(const std::string& from, const std::string& to,
                        bool* inTheWay = nullptr) const override;
    base::Status remove(const std::string& relative) const override;
    base::Status sync(const std::string& relative) const override;
    base::Status create(const std::string& relative, std::unique_ptr<ByteSink>* sink) const override;
    base::Status read(const std::string& relative, std::unique_ptr<ArchiveSource>* source,
                      uint64_t* size = nullptr) const override;
    base::Status makeLockedFolder(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                                  bool* taken) const override;
    base::Status lock(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                      bool* locked) const override;

private:
    ShareSpace(ShareLocation location, std::shared_ptr<ShareConnection> connection);
    // The error of a failed call on `relative` (errno `error`), `what` saying what was done to it.
    base::Status failure(const std::string& what, const std::string& relative, int error) const;
    base::Status stat(const std::string& relative, struct stat* st) const;

    const ShareLocation location_;
    const std::string name_;
    // Shared with the open files' sinks, sources and locks; closed when the space goes.
    const std::shared_ptr<ShareConnection> connection_;
};

}  // namespace store

#endif  // STORE_SHARE_SPACE_H_
