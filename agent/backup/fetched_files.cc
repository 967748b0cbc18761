/*
 * Turns the reply stream of a fetch back into files on disk. take is called once per reply and
 * keeps one open sink, file_: the chain reply opens the index file, data replies append to
 * whatever file is open, and a reply naming a backup finishes that file and opens the next
 * archive. The end reply finishes the last one, and the destructor deletes them all.
 */
#include "agent/backup/fetched_files.h"

#include <unistd.h>

#include <utility>

#include "agent/backup/backup_wire.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

// The chain's records as they travel: their links follow from their order and types.
void linkChain(std::vector<store::BackupRecord>* chain) {
    // For a full A, incremental B, differential C and incremental D, all get A as fullId; B and C
    // get A as baseId and D gets C. The first record's baseId is left as it was.
    for (size_t i = 0; i < chain->size(); ++i) {
        store::BackupRecord& record = (*chain)[i];
        record.fullId = chain->front().id;
        if (i == 0) continue;
        record.baseId =
            record.type == store::BackupType::kDifferential ? chain->front().id : (*chain)[i - 1].id;
    }
}

// The chain's records as they came, the stored configuration on the last one.
std::vector<store::BackupRecord> chainFromWire(const krl::wire::FetchChain& wire) {
    std::vector<store::BackupRecord> chain;
    for (int i = 0; i < wire.records_size(); ++i) {
        const krl::wire::BackupRecord& sent = wire.records(i);
        store::BackupRecord record;
        record.id = sent.id();
        record.created = sent.created();
        record.size = sent.size();
        record.type = static_cast<store::BackupType>(sent.type());
        record.description = sent.description();
        record.container = containerFromWire(sent);
        if (i < wire.compressions_size()) record.compression = wire.compressions(i);
        chain.push_back(std::move(record));
    }
    // front and back below need at least one record; take reports the empty chain as a failure.
    if (chain.empty()) return chain;
    chain.back().container.config = wire.config();
    linkChain(&chain);
    return chain;
}

}  // namespace

// indexPath_ is built from prefix_, as the parameter has been moved from by then; this relies on
// prefix_ being declared first.
FetchedFiles::FetchedFiles(std::string prefix) : prefix_(std::move(prefix)), indexPath_(prefix_ + ".index") {}

FetchedFiles::~FetchedFiles() {
    // The sink is let go before the paths it writes to are removed.
    file_.reset();
    ::unlink(indexPath_.c_str());
    for (const auto& archive : archives_) ::unlink(archive.second.c_str());
}

const std::string* FetchedFiles::archivePath(const std::string& backupId) const {
    auto found = archives_.find(backupId);
    return found == archives_.end() ? nullptr : &found->second;
}

Status FetchedFiles::take(const krl::wire::FetchReply& reply, bool* ended) {
    *ended = false;
    switch (reply.kind_case()) {
        case krl::wire::FetchReply::kChain:
            chain_ = chainFromWire(reply.chain());
            total_ = reply.chain().bytes();
            return chain_.empty() ? Status::error(ErrorCode::kFailed, "the storage server sent no backup")
                                  : store::FileSink::create(indexPath_, &file_);
        case krl::wire::FetchReply::kIndex:
        case krl::wire::FetchReply::kArchive: {
            const std::string& data = reply.has_index() ? reply.index() : reply.archive();
            received_ += data.size();
            return file_ ? file_->write(data.data(), data.size())
                         : Status::error(ErrorCode::kFailed, "the storage server's data came out of order");
        }
        case krl::wire::FetchReply::kArchiveOf: {
            Status status = file_ ? file_->finish() : Status();
            // The number is the count of archives named so far, so the first becomes
            // PREFIX.0.archive. The path is recorded before the file is created, so the destructor
            // cleans up even after a create that failed halfway.
            std::string path = prefix_ + "." + std::to_string(archives_.size()) + ".archive";
            archives_[reply.archive_of()] = path;
            if (status.ok()) status = store::FileSink::create(path, &file_);
            return status;
        }
        case krl::wire::FetchReply::kEnd:
            *ended = true;
            return file_ ? file_->finish()
                         : Status::error(ErrorCode::kFailed, "the storage server sent no data");
        case krl::wire::FetchReply::kError:
        case krl::wire::FetchReply::KIND_NOT_SET:
            break;
    }
    return Status();
}

}  // namespace kragent
