// Backup manifests as a storage folder holds them: anyone with access to the folder may write one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/backup_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    store::BackupManifest manifest;
    base::Status status = store::BackupManifest::decode(text, &manifest);
    if (!status.ok()) {
        // Refused as a whole, with a reason about the manifest.
        if (status.message().compare(0, 13, "the manifest ") != 0) std::abort();
        return 0;
    }
    // What was read is written back the same and reads back the same.
    const std::string encoded = manifest.encode();
    store::BackupManifest again;
    if (!store::BackupManifest::decode(encoded, &again).ok() || again.encode() != encoded) std::abort();
    return 0;
}
