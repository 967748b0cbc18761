#include <malloc.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "agent/base/log.h"
#include "agent/cli/group_command.h"
#include "agent/cli/storage_command.h"
#include "agent/cli/user_command.h"
#include "agent/cli/version.h"
#include "agent/core/agent_options.h"
#include "agent/server/agent_server.h"

namespace {

// The agent holds the node key, password hashes and storage passwords in memory: no core file may carry
// them off, and no other process of its user may read its memory.
void keepMemoryPrivate() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
    keepMemoryPrivate();
    kragent::captureGrpcLog();
    kragent::AgentOptions options;
    std::string error;
    if (!kragent::parseAgentOptions(argc, argv, &options, &error)) {
        kragent::logLine(error);
        std::fputs(kragent::kAgentUsage, stderr);
        return 2;
    }
    if (options.command == kragent::AgentOptions::Command::kHelp) {
        std::fputs(kragent::kAgentUsage, stdout);
        return 0;
    }
    if (options.command == kragent::AgentOptions::Command::kVersion) {
        std::printf("kragent %s\n", kragent::kVersion);
        return 0;
    }
    if (sodium_init() < 0) {
        kragent::logLine("can't initialise libsodium");
        return 1;
    }
    if (options.command == kragent::AgentOptions::Command::kUserAdd) {
        return kragent::runUserAdd(options.root, options.userLogin);
    }
    if (options.command == kragent::AgentOptions::Command::kStorageCheck) {
        return kragent::runStorageCheck(options.root, options.storageFolder, options.readData);
    }
    if (options.command == kragent::AgentOptions::Command::kGroupInit) {
        return kragent::runGroupInit(options.root);
    }
    // Fixed thresholds (glibc would raise them as large blocks come and go, up to keeping 64 MB per arena):
    // memory a job freed goes back to the system when the job ends (free() trims each arena's top above
    // 512 KiB, malloc_trim() after a job the rest), while a listing's parts of about 256 KiB still reuse the
    // memory of the one before. A job's threads share a few arenas rather than taking one each (glibc allows
    // eight per core), and no arena keeps a pad above what it uses: what each arena holds on to after a trim
    // was most of what stayed after a job.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 10);
    mallopt(M_TOP_PAD, 0);
    mallopt(M_ARENA_MAX, 4);
    return kragent::runAgent(options);
}
