#ifndef STORE_POOL_SPACE_H_
#define STORE_POOL_SPACE_H_

#include <memory>
#include <string>
#include <vector>

#include "store/pool_connection.h"
#include "store/pool_location.h"
#include "store/pool_tree.h"
#include "store/storage_space.h"

namespace store {

// A storage space in a Ceph pool (or a namespace of one), reached through librados as a cephx client:
//  - the names of the space are the keys of one object's omap, the catalogue (store/pool_tree.h), and each
//    change of names (create, rename, remove) is one atomic write on it, guarded by its version, so every
//    storage server that opens the pool sees the same entries at once;
//  - a file's bytes are pieces of a few MiB (store/pool_files.h), written and read several at once; a file
//    is listed as finished only once all its pieces are written;
//  - a rename moves names only: committing a backup is one write on the catalogue;
//  - lock() is an exclusive RADOS lock with a lease (store/pool_lease.h);
//  - durability is the cluster's: a write is acknowledged once stored as the pool's rules say.
// Thread-safe; a sink, source or lock may outlive its space.
class PoolSpace : public StorageSpace {
public:
    // Connects and checks the location: its catalogue is made when `create`, else a missing one is kNotFound
    // ("the backup storage folder rados://POOL does not exist"). Errors name the cluster (unreachable), the
    // client whose key was refused, a missing pool, a denied access; the key appears in none.
    static base::Status open(const PoolLocation& location, const PoolSettings& settings,
                             const std::string& login, const std::string& key, bool create,
                             std::unique_ptr<PoolSpace>* space);

    const std::string& where() const override { return name_; }
    std::string describe(const std::string& relative) const override { return name_ + "/" + relative; }
    bool inPlace() const override { return false; }
    base::Status checkedPath(const std::string& relative, std::string* path) const override;

    base::Status exists(const std::string& relative, bool* found) const override;
    base::Status makeFolder(const std::string& relative, bool* existed = nullptr) const override;
    base::Status list(const std::string& relative, std::vector<std::string>* names) const override;
    base::Status rename(const std::string& from, const std::string& to,
                        bool* inTheWay = nullptr) const override;
    base::Status remove(const std::string& relative) const override;
    base::Status sync(const std::string&) const override { return base::Status(); }
    base::Status create(const std::string& relative, std::unique_ptr<ByteSink>* sink) const override;
    base::Status read(const std::string& relative, std::unique_ptr<ArchiveSource>* source,
                      uint64_t* size = nullptr) const override;
    base::Status makeLockedFolder(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                                  bool* taken) const override;
    base::Status lock(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                      bool* locked) const override;
    base::Status dataMark(std::string* mark) const override;
    base::Status renameGuarded(const std::string& from, const std::string& to, RenameGuard* guard,
                               bool* inTheWay = nullptr) const override;

private:
    explicit PoolSpace(std::shared_ptr<PoolConnection> connection);
    // PoolTree::update, counting each change to a committed backup's data in the catalogue (dataMark()).
    base::Status update(std::vector<std::string> keys, const std::vector<std::string>& below,
                        const PoolTree::Decide& decide, bool freeing = false) const;
    base::Status missing(const std::string& what, const std::string& relative) const;
    // Deletes the pieces of the files.
    base::Status removePiecesOf(const std::vector<PoolEntry>& files) const;

    const std::shared_ptr<PoolConnection> connection_;
    const std::string name_;
    const PoolTree tree_;
};

}  // namespace store

#endif  // STORE_POOL_SPACE_H_
