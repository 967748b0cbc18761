#include "store/storage_space.h"

#include "store/content_digest.h"

namespace store {

using base::ErrorCode;
using base::Status;

Status digestOf(ArchiveSource* source, std::string* hex) {
    ContentDigest hash;
    for (;;) {
        const void* data;
        size_t size;
        Status status = source->read(&data, &size);
        if (!status.ok()) return status;
        if (size == 0) break;
        hash.update(data, size);
    }
    *hex = hash.finish();
    return Status();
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
    Status status = sink->finish();
    if (status.ok() && hex != nullptr) *hex = hash.finish();
    return status;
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
        if (text->size() + size > maxBytes)
            return Status::error(ErrorCode::kFailed, space.describe(relative) + " is larger than " +
                                                         std::to_string(maxBytes) + " bytes");
        text->append(static_cast<const char*>(data), size);
    }
    return status;
}

}  // namespace store
