#ifndef AGENT_BACKUP_FETCHED_FILES_H_
#define AGENT_BACKUP_FETCHED_FILES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "krl.pb.h"
#include "store/backup_record.h"
#include "store/file_sink.h"

namespace kragent {

// The files a restore's fetch receives from a storage server, sorted out of its stream: the chain's records
// first, then the view's entry index into PREFIX.index, then each archive into PREFIX.N.archive as the
// stream names its backup. The files go with the object. Used by one thread.
class FetchedFiles {
public:
    // `prefix`: a new name in a private folder of this node.
    explicit FetchedFiles(std::string prefix);
    ~FetchedFiles();
    FetchedFiles(const FetchedFiles&) = delete;
    FetchedFiles& operator=(const FetchedFiles&) = delete;

    // Takes the stream's next reply but an error one; *ended turns true at its end, once every file is
    // complete. Fails on data out of order or a file that can't be written.
    base::Status take(const krl::wire::FetchReply& reply, bool* ended);

    const std::vector<store::BackupRecord>& chain() const { return chain_; }
    const std::string& indexPath() const { return indexPath_; }
    // The received archive of a backup; null when none came.
    const std::string* archivePath(const std::string& backupId) const;
    // The bytes announced with the chain and those received so far.
    uint64_t total() const { return total_; }
    uint64_t received() const { return received_; }

private:
    const std::string prefix_;
    const std::string indexPath_;
    std::vector<store::BackupRecord> chain_;
    std::map<std::string, std::string> archives_;  // backup ID -> archive path
    std::unique_ptr<store::FileSink> file_;        // the file being received
    uint64_t total_ = 0;
    uint64_t received_ = 0;
};

}  // namespace kragent

#endif  // AGENT_BACKUP_FETCHED_FILES_H_
