// Key-value configuration files (node.conf, ve.conf, the agent's settings): reading, and rewriting a key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent/base/kv_file.h"
#include "fuzz/scratch_folder.h"

namespace {

const ScratchFolder scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = scratch / "node.conf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::vector<kragent::KeyValue> entries;
    std::string notice;
    kragent::Status status = kragent::readKeyValueFile(path, &entries, &notice);
    if (!status.ok()) {
        // A clear line naming the file.
        if (status.message().compare(0, path.size(), path) != 0) std::abort();
        return 0;
    }
    // What was read survives a rewrite: each key set again to its value reads back as many entries.
    std::string rewritten = text;
    for (const kragent::KeyValue& entry : entries) {
        if (!kragent::isStorableValue(entry.value)) continue;
        bool found = false;
        rewritten = kragent::setKeyValue(rewritten, entry.key, entry.value, false, &found);
        if (!found) std::abort();
    }
    std::vector<kragent::KeyValue> again;
    std::vector<size_t> repaired;
    std::string error;
    if (!kragent::parseKeyValues(rewritten, &again, &repaired, &error)) std::abort();
    if (again.size() != entries.size()) std::abort();
    bool had = false;
    std::string added = kragent::setKeyValue(text, "KR_FUZZ_ADDED", "value", true, &had);
    if (!kragent::parseKeyValues(added, &again, &repaired, &error)) std::abort();
    if (again.size() != entries.size() + (had ? 0 : 1)) std::abort();
    return 0;
}
