/*
 * Supplies the fallback behaviour of a storage space and helpers built purely on its virtual
 * calls, so they work for each implementation. Streams are pulled chunk by chunk from a source,
 * and a chunk of size zero ends them; digesting is a copy into a sink that drops its input.
 */
#include "store/storage_space.h"

#include "store/content_digest.h"

namespace store {

using base::ErrorCode;
using base::Status;

Status StorageSpace::dataMark(std::string* mark) const {
    mark->clear();
    return Status();
}

// Ignores guard->mark and leaves guard->changed alone. The checks and the rename are separate
// steps, so an entry may still vanish between them.
Status StorageSpace::renameGuarded(const std::string& from, const std::string& to, RenameGuard* guard,
                                   bool* inTheWay) const {
    for (const std::string& entry : guard->present) {
        bool found;
        Status status = exists(entry, &found);
        if (!status.ok()) return status;
        if (!found) {
            guard->missing = entry;
            return Status::error(ErrorCode::kBusy, describe(entry) + " is missing");
        }
    }
    return rename(from, to, inTheWay);
}

Status lockThenMakeFolder(const StorageSpace& space, const std::string& folder,
                          std::unique_ptr<SpaceLock>* held, bool* taken) {
    bool locked = false;
    Status status = space.lock(folder, held, &locked);
    if (status.ok() && locked)
        status = space.makeFolder(folder, taken);
    else
        *taken = true;
    // The lock outlives this call only with a folder made here; keeping it on an existing one
    // would make another writer's folder look live.
    if (!status.ok() || *taken) held->reset();
    return status;
}

Status copyStream(ArchiveSource* source, ByteSink* sink, std::string* hex) {
    ContentDigest hash;
    for (;;) {
        const void* data;
        size_t size;
        Status status = source->read(&data, &size);
        if (!status.ok()) return status;
        if (size == 0) break;
        if (hex != nullptr) hash.update(data, size);
        status = sink->write(data, size);
        if (!status.ok()) return status;
    }
    // Reached only after a full copy: a failed read or write returns earlier, leaving the sink
    // unfinished and *hex untouched.
    Status status = sink->finish();
    if (status.ok() && hex != nullptr) *hex = hash.finish();
    return status;
}

Status digestOf(ArchiveSource* source, std::string* hex) {
    // A sink that keeps nothing: only the digest of what passes is wanted.
    class Discard : public ByteSink {
    public:
        Status write(const void*, size_t) override { return Status(); }
        Status finish() override { return Status(); }
    } discard;
    return copyStream(source, &discard, hex);
}

Status readSmallFile(const StorageSpace& space, const std::string& relative, size_t maxBytes,
                     std::string* text) {
    std::unique_ptr<ArchiveSource> source;
    Status status = space.read(relative, &source);
    text->clear();
    while (status.ok()) {
        const void* data;
        size_t size;
        status = source->read(&data, &size);
        if (!status.ok() || size == 0) break;
        // Checked before appending, so the text never exceeds the limit: with maxBytes 10 and 8
        // bytes held, a chunk of 2 fits and one of 3 fails, leaving the 8 in *text.
        if (text->size() + size > maxBytes)
            return Status::error(ErrorCode::kFailed, space.describe(relative) + " is larger than " +
                                                         std::to_string(maxBytes) + " bytes");
        text->append(static_cast<const char*>(data), size);
    }
    return status;
}

}  // namespace store
