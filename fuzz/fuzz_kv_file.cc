// Key-value configuration files (node.conf, ve.conf, the agent's settings): reading, and rewriting a key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/kv_file.h"
#include "fuzz/scratch_folder.h"

namespace {

const ScratchFolder scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = scratch / "node.conf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::vector<base::KeyValue> entries;
    std::string notice;
    base::Status status = base::readKeyValueFile(path, &entries, &notice);
    if (!status.ok()) {
        // A clear line naming the file.
        if (status.message().compare(0, path.size(), path) != 0) std::abort();
        return 0;
    }
    // What was read survives a rewrite: each key set again to its value reads back as many entries.
    std::string rewritten = text;
    for (const base::KeyValue& entry : entries) {
        if (!base::isStorableValue(entry.value)) continue;
        bool found = false;
        rewritten = base::setKeyValue(rewritten, entry.key, entry.value, false, &found);
        if (!found) std::abort();
    }
    std::vector<base::KeyValue> again;
    std::vector<size_t> repaired;
    std::string error;
    if (!base::parseKeyValues(rewritten, &again, &repaired, &error)) std::abort();
    if (again.size() != entries.size()) std::abort();
    bool had = false;
    std::string added = base::setKeyValue(text, "KR_FUZZ_ADDED", "value", true, &had);
    if (!base::parseKeyValues(added, &again, &repaired, &error)) std::abort();
    if (again.size() != entries.size() + (had ? 0 : 1)) std::abort();
    return 0;
}
