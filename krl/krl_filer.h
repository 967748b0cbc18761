#ifndef KRL_KRL_FILER_H_
#define KRL_KRL_FILER_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "krl/krl_access_point.h"
#include "krl/krl_eid.h"
#include "krl/krl_request_modificator.h"
#include "proto/wire_codes.h"

// What a directory entry is: the directory-entry type codes.
enum : int32_t {
    KRL_DT_FIFO = static_cast<int32_t>(krl::wire::EntryType::kFifo),
    KRL_DT_CHR = static_cast<int32_t>(krl::wire::EntryType::kCharDevice),
    KRL_DT_DIR = static_cast<int32_t>(krl::wire::EntryType::kDirectory),
    KRL_DT_BLK = static_cast<int32_t>(krl::wire::EntryType::kBlockDevice),
    KRL_DT_REG = static_cast<int32_t>(krl::wire::EntryType::kFile),
    KRL_DT_LNK = static_cast<int32_t>(krl::wire::EntryType::kSymlink),
    KRL_DT_SOCK = static_cast<int32_t>(krl::wire::EntryType::kSocket),
};

// One entry of a folder as a filer lists it.
struct KRLDirEntry {
    std::string name;  // the name within its folder
    int32_t type = KRL_DT_REG;
    uint32_t mode = 0;  // permission bits
    std::string owner;  // a user name, or the user's number as text where the agent knows no name
    std::string group;  // likewise for the group
    uint64_t size = 0;  // bytes
    int64_t mtime = 0;  // Unix seconds
    int32_t linkCount = 0;
    std::string linkTarget;  // a symbolic link's target
};

using KRLDirEntryPtr = boost::shared_ptr<KRLDirEntry>;

// Reads folders in the tree of a backup that a storage server keeps, from the backup's entry index: nothing
// is unpacked.
class KRLFiler {
public:
    virtual ~KRLFiler() = default;
    // Appends the entries of each folder in turn, each folder's in name order (bytewise), without "." and
    // "..". A folder is an absolute path inside the backup, or one relative to the current folder's path.
    // Of each folder's entries the window from `first` (0: the first) with `count` entries (negative: all)
    // is sent. `reserved` must be null. `entries` must live until handleFinish.
    virtual int32_t listEntries(const std::vector<std::string>& directories,
                                std::vector<KRLDirEntryPtr>& entries, const void* reserved, int32_t first,
                                int32_t count) = 0;
};

class KRLFilerAgent : public KRLFiler, public KRLRequestModificatorImpl<KRLFiler> {
public:
    KRLFilerAgent(const KRLEID& target, const KRLAccessPointPtr& provider);

    // The current folder: a backup address (KRLBackupURI) whose path the relative folders start from. The
    // agent reads it when a listing is sent; 0.
    int32_t setCwd(const std::string& uri);

    int32_t listEntries(const std::vector<std::string>& directories, std::vector<KRLDirEntryPtr>& entries,
                        const void* reserved, int32_t first, int32_t count) override;

protected:
    KRLFiler* interface() override { return this; }

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
    std::string cwd_;
};

#endif  // KRL_KRL_FILER_H_
