// Transfer sessions as a peer agent drives them: one-time credentials made for a transfer of any values (a
// backup of some containers or the reading of one backup, from a storage folder named as the tool names
// it), then Store, Fetch and removal requests of any values on their session, their folders normalised as
// the agent's handlers do. The session may do exactly what its credentials were made for: the one direction,
// the one folder, each container or backup once, the removals asked for, and nothing else.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "agent/access/transfer_scope.h"
#include "agent/node/storage_config.h"

namespace {

using base::Status;
using kragent::TransferScope;

const char* const kFolders[] = {"/srv/backups",
                                "/srv/backups/",
                                "/srv//backups",
                                "//srv/backups",
                                "/srv/backups/../backups",
                                "/srv/other",
                                "/srv/backups/..",
                                "backups",
                                ""};
const char* const kNames[] = {"", "ct-a", "ct-b", "20261213T211500Z-00000001", "20261213T211500Z-00000002"};

std::string folderName(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.PickValueInArray(kFolders) : input.ConsumeRandomLengthString(64);
}

std::string name(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.PickValueInArray(kNames) : input.ConsumeRandomLengthString(32);
}

// What the scope must allow, kept apart from it.
struct Allowed {
    bool store;
    std::string folder;
    std::set<std::string> names;
    std::set<std::string> used;
    bool olderChains = false;
    std::string removal;

    bool admits(bool storeAsked, const std::string& asked, const std::string& what) {
        if (storeAsked != store || asked != folder || names.count(what) == 0) return false;
        return used.insert(what).second;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Allowed allowed;
    allowed.store = input.ConsumeBool();
    if (!kragent::normalizeStorageFolder(folderName(input), &allowed.folder).ok()) return 0;
    std::shared_ptr<TransferScope> scope;
    if (allowed.store) {
        for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) allowed.names.insert(name(input));
        allowed.olderChains = input.ConsumeBool();
        allowed.removal = name(input);
        scope = TransferScope::forStore(allowed.folder, allowed.names, allowed.olderChains, allowed.removal);
    } else {
        allowed.names.insert(name(input));
        scope = TransferScope::forFetch(allowed.folder, *allowed.names.begin());
    }

    for (int step = 0; step < 32 && input.remaining_bytes() > 0; ++step) {
        const int kind = input.ConsumeIntegralInRange(0, 2);
        if (kind == 2) {
            const bool olderChains = input.ConsumeBool();
            const std::string backupId = name(input);
            const bool expected =
                (!olderChains || allowed.olderChains) && (backupId.empty() || backupId == allowed.removal);
            Status status = scope->admitRemovals(olderChains, backupId);
            if (status.ok() != expected) std::abort();
            if (status.ok() && !backupId.empty()) allowed.removal.clear();  // once
            continue;
        }
        std::string folder;
        if (!kragent::normalizeStorageFolder(folderName(input), &folder).ok()) continue;
        const std::string what = name(input);
        const bool store = kind == 0;
        const bool expected = allowed.admits(store, folder, what);
        Status status = store ? scope->admitStore(folder, what) : scope->admitFetch(folder, what);
        if (status.ok() != expected) std::abort();
        // A refusal says what was asked beyond the scope.
        if (!status.ok() && (!status.is(base::ErrorCode::kDenied) || status.message().empty())) std::abort();
    }
    return 0;
}
