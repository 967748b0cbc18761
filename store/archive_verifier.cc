/*
 * Checks one backup's archive against its entry index in a single pass. The index is first loaded
 * into a map from path to digest; then the archive is read entry by entry, and each file found in
 * the map is hashed, compared and struck off, so that what remains at the end was not in the
 * archive. Meanwhile a wrapper around the source hashes the stored bytes on the reader's thread,
 * so the digest and the byte count it shares are used here only once the reader is gone.
 */
#include "store/archive_verifier.h"

#include <archive_entry.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "store/archive_reader.h"
#include "store/archive_source.h"
#include "store/content_digest.h"
#include "store/entry_index.h"
#include "store/tree_path.h"

namespace store {

using base::Status;

namespace {

// The archive's bytes as stored, digested on their way to the reader (on the reader's thread).
class DigestedSource : public ArchiveSource {
public:
    // Owns the source but only borrows the digest and the counter: both must outlive the reader
    // that holds this object.
    DigestedSource(std::unique_ptr<ArchiveSource> source, ContentDigest* digest, uint64_t* bytes)
        : source_(std::move(source)), digest_(digest), bytes_(bytes) {}

    Status read(const void** data, size_t* size) override {
        Status status = source_->read(data, size);
        if (status.ok()) {
            digest_->update(*data, *size);
            *bytes_ += *size;
        }
        return status;
    }

private:
    std::unique_ptr<ArchiveSource> source_;
    ContentDigest* digest_;
    uint64_t* bytes_;
};

// The digests of the files whose data this backup's archive holds, by tree path.
Status heldDigests(const std::string& backupId, const std::string& indexPath,
                   std::unordered_map<std::string, std::string>* digests) {
    std::unique_ptr<EntryIndexReader> index;
    Status status = EntryIndexReader::open(indexPath, &index);
    IndexEntry entry;
    bool found = true;
    while (status.ok()) {
        status = index->next(&entry, &found);
        if (!status.ok() || !found) break;
        // An index can also list files whose data another backup holds, and a hard link has no
        // data of its own; neither is expected in this archive.
        if (entry.kind == EntryKind::kFile && entry.holderId == backupId && entry.hardlink.empty())
            (*digests)[entry.path] = entry.digest;
    }
    return status;
}

// The digest of the current entry's contents, holes counted as zeros.
Status digestData(ArchiveReader* reader, int64_t size, std::string* digest) {
    ContentDigest hash;
    int64_t position = 0;
    for (;;) {
        const void* data;
        size_t length;
        int64_t offset;
        bool end;
        Status status = reader->readData(&data, &length, &offset, &end);
        if (!status.ok()) return status;
        if (end) break;
        // A gap before a block is a hole: with position 4096 and a block at offset 12288, 8192
        // zeros are hashed first.
        if (offset > position) hash.updateZeros(static_cast<uint64_t>(offset - position));
        hash.update(data, length);
        position = offset + static_cast<int64_t>(length);
    }
    // A hole at the end comes with no block after it, so it is filled up from the entry's size: a
    // file of 10000 bytes whose data ends at 4096 gets 5904 more zeros.
    if (size > position) hash.updateZeros(static_cast<uint64_t>(size - position));
    *digest = hash.finish();
    return Status();
}

}  // namespace

Status verifyArchive(const std::string& backupId, std::unique_ptr<ArchiveSource> source,
                     const std::string& indexPath, const std::function<void(uint64_t)>& progress,
                     std::vector<std::string>* problems, std::string* stored, uint64_t* storedBytes) {
    std::unordered_map<std::string, std::string> digests;
    Status status = heldDigests(backupId, indexPath, &digests);
    // Declared before the reader, so that on an early return the reader, whose thread writes here,
    // is destroyed first.
    ContentDigest storedDigest;
    *storedBytes = 0;
    std::unique_ptr<ArchiveReader> reader;
    if (status.ok())
        status = ArchiveReader::open(
            std::make_unique<DigestedSource>(std::move(source), &storedDigest, storedBytes),
            "the archive of backup " + backupId, &reader);
    while (status.ok()) {
        struct archive_entry* entry = nullptr;
        bool found = false;
        status = reader->next(&entry, &found);
        if (!status.ok() || !found) break;
        progress(reader->bytesIn());
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
        // The map's keys are tree paths, so the archive's name is converted before the lookup.
        auto held = digests.find(treePathOfArchiveName(archive_entry_pathname(entry)));
        if (held == digests.end()) continue;
        std::string digest;
        status = digestData(reader.get(), archive_entry_size(entry), &digest);
        // An index of before digests has none to compare with: the archive's own checks still ran.
        if (status.ok() && !held->second.empty() && digest != held->second)
            problems->push_back(containerPath(held->first) + " does not match its recorded digest");
        // A second entry of the same path is no longer found above and is skipped.
        digests.erase(held);
    }
    if (!status.ok()) return status;
    progress(reader->bytesIn());
    reader.reset();  // its thread is done with the source
    *stored = storedDigest.finish();
    // These come in the map's order, which is unspecified.
    for (const auto& missing : digests)
        problems->push_back(containerPath(missing.first) + " is missing from its archive");
    return Status();
}

}  // namespace store
