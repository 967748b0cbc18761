/*
 * Chooses between a backup's stored index and a merged one written for this call. The path that
 * store::wholeViewFile() returns decides: the spare path means a merged view was written there,
 * while another path means the stored index serves and is opened through the storage.
 */
#include "agent/backup/view_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/random_id.h"
#include "store/chain_index.h"

namespace kragent {
using base::newUuid;
using base::Status;
using base::systemError;

Status openWholeView(AgentCore& core, store::Storage& storage, const std::string& backupId,
                     std::unique_ptr<store::ArchiveSource>* index, uint64_t* size,
                     std::set<std::string>* holders) {
    // A new UUID for each call keeps simultaneous transfers from sharing a spool file.
    const std::string spare = core.layout.spool() + "/" + newUuid() + ".view";
    std::string path;
    Status status = store::wholeViewFile(
        backupId,
        [&storage](const std::string& id, std::string* found) { return storage.checkedIndexPath(id, found); },
        spare, &path, holders);
    if (status.ok() && path != spare) return storage.openIndex(backupId, index, size);
    struct stat st;
    // Opening and stat() both need the name, so they come before the unlink, which also runs after
    // a failure and so clears a partly written view.
    if (status.ok()) status = store::FileArchiveSource::open(spare, index);
    if (status.ok() && ::stat(spare.c_str(), &st) != 0) status = systemError("can't examine " + spare);
    if (status.ok()) *size = static_cast<uint64_t>(st.st_size);
    ::unlink(spare.c_str());
    return status;
}

}  // namespace kragent
