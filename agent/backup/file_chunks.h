#ifndef AGENT_BACKUP_FILE_CHUNKS_H_
#define AGENT_BACKUP_FILE_CHUNKS_H_

#include <cstddef>
#include <functional>
#include <string>

#include "base/status.h"
#include "store/archive_source.h"

namespace kragent {

// The size of the pieces that files and archives travel in between agents: well under a message's limit.
constexpr size_t kStreamChunk = 1 << 20;

// Reads the file in pieces of kStreamChunk bytes, handing each to `send`; a `send` that returns false ends
// the read as kCancelled (the peer went away).
base::Status readInChunks(const std::string& path,
                          const std::function<bool(const char* data, size_t size)>& send);
// The same for a stored file read through `source`.
base::Status readInChunks(store::ArchiveSource* source,
                          const std::function<bool(const char* data, size_t size)>& send);

}  // namespace kragent

#endif  // AGENT_BACKUP_FILE_CHUNKS_H_
