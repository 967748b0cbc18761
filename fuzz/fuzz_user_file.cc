// The agent's user file: "login:hash" lines, read as UserFile reads them for every password check. The
// check itself (libsodium's hash string parser, 64 MiB a call) is left out: what is ours is the reading.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/access/user_file.h"
#include "base/file_util.h"
#include "fuzz/scratch_folder.h"

namespace {

const ScratchFolder scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratch / "users";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> pairs;
    base::Status status = base::readFieldPairs(path, ':', "login:hash", &pairs);
    if (!status.ok()) {
        // A clear line naming the file.
        if (status.message().compare(0, path.size(), path) != 0) std::abort();
        return 0;
    }
    for (const auto& pair : pairs) {
        if (pair.first.empty() || pair.second.empty() || pair.first.find(':') != std::string::npos)
            std::abort();
        kragent::isValidLogin(pair.first);
    }
    return 0;
}
