// Wire messages as the agent decodes them: what its service takes from clients and other members (a login,
// a request, a backup stream, a fetch), and the replies it takes from other agents, each converted to the
// agent's own records as the service and the request handlers do before they touch anything. The first byte
// picks the message; the rest is its encoding.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/access/user_file.h"
#include "agent/backup/backup_wire.h"
#include "agent/group/group_proof_wire.h"
#include "agent/group/group_trust.h"
#include "agent/node/node_wire.h"
#include "base/kv_file.h"
#include "fuzz/scratch_folder.h"
#include "krl.pb.h"
#include "proto/operation_name.h"
#include "store/backup_id.h"
#include "store/tree_path.h"
#include "util/backup_uri.h"

namespace {

using namespace kragent;
using base::KeyValue;
using base::parseKeyValues;
using base::Status;

// Startup creates a group key and loads it into trust, which the login messages use later. For
// each input the first byte modulo 8 selects a message type, parse() decodes the rest, and a
// message that decodes goes to helpers that convert its parts. Records, storage configurations and
// container configurations occur in several messages, so those helpers are shared. Most results
// are ignored, as refusing bad input is normal; a run aborts where a refusal gives no reason, a
// backup address does not survive a round trip, or a tree path leads out of its tree.
const int64_t kNow = 1800000000;
// Loaded once at startup, which aborts on failure, and then shared by all inputs.
std::unique_ptr<GroupTrust> trust;

void storageConfig(const krl::wire::DSConfiguration& wire) {
    StorageConfig config;
    Status status = storageConfigFromWire(wire, &config);
    // A configuration may be refused, but never without a message.
    if (!status.ok() && status.message().empty()) std::abort();
}

// A refused path ends the check. An accepted one must be relative and not empty, and have no ".."
// component at its start, middle or end: "../a", "a/../b" and "a/.." all abort, while "..a" passes
// because it is an ordinary name.
void treePath(const std::string& containerPath) {
    std::string path;
    Status status = store::treePathOf(containerPath, &path);
    if (!status.ok()) return;
    // A tree path never leads out of the tree.
    if (path.empty() || path[0] == '/' || path == ".." || path.compare(0, 3, "../") == 0 ||
        path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        std::abort();
}

void containerConfig(const std::string& text) {
    std::vector<KeyValue> entries;
    std::vector<size_t> repaired;
    std::string error;
    // The result is not looked at, since text that does not parse is an expected input here.
    parseKeyValues(text, &entries, &repaired, &error);
}

// The configuration text inside the converted record is parsed as well, so each record that a
// message carries exercises both steps.
void record(const krl::wire::BackupRecord& wire) {
    store::ContainerInfo container = containerFromWire(wire);
    containerConfig(container.config);
}

void request(const krl::wire::Request& request) {
    // Runs before the switch, so it also covers the operations that have no case of their own
    // below.
    operationName(request);
    switch (request.op_case()) {
        case krl::wire::Request::kSetStorageConfig:
            storageConfig(request.set_storage_config().config());
            break;
        case krl::wire::Request::kGetBackupInfo:
            store::isBackupId(request.get_backup_info().backup_id());
            break;
        case krl::wire::Request::kRemoveBackup:
            store::isBackupId(request.remove_backup().backup_id());
            break;
        case krl::wire::Request::kListBackupEntries: {
            BackupAddress address;
            std::string error;
            // On a refusal the address is not used any further, but the error must say something.
            if (!parseBackupUri(request.list_backup_entries().cwd(), &address, &error)) {
                if (error.empty()) std::abort();
                break;
            }
            // Written out and read back, the address says the same (leading slashes of its path aside).
            const std::string written = formatBackupUri(address);
            BackupAddress again;
            // The two written forms are compared, not the client's text, which may spell the same
            // address differently.
            if (!parseBackupUri(written, &again, &error) || formatBackupUri(again) != written) std::abort();
            for (const std::string& directory : request.list_backup_entries().directories())
                treePath(!directory.empty() && directory[0] == '/' ? directory
                                                                   : address.path + "/" + directory);
            break;
        }
        case krl::wire::Request::kSelectiveRestore:
            for (const std::string& file : request.selective_restore().files()) treePath(file);
            break;
        case krl::wire::Request::kMoveEnv:
            // Looks the key up without adding it, as the request is const.
            request.move_env().config().values().find("VEID");
            break;
        default:
            break;
    }
}

void login(const krl::wire::LoginRequest& request) {
    isValidLogin(request.login());
    // The proof is checked whatever isValidLogin() returned. The time is the constant kNow, so the
    // outcome does not depend on the clock.
    if (request.has_group_proof()) trust->verify(groupProofFromWire(request.group_proof()), kNow);
}

void storeMessage(const krl::wire::StoreMessage& message) {
    // Only a message with a begin part has fields that are converted here.
    if (!message.has_begin()) return;
    record(message.begin().record());
    containerConfig(message.begin().config());
    if (message.begin().has_custom_storage()) storageConfig(message.begin().custom_storage());
}

void event(const krl::wire::Event& event) {
    if (event.has_error()) errorFromWire(event.error());
    // Success and part carry the same type of result, so one path handles both, and success is
    // preferred. An event with neither ends after its error, if there is one, has been converted.
    const krl::wire::Result* result = event.has_success() ? &event.success()
                                      : event.has_part()  ? &event.part()
                                                          : nullptr;
    if (result == nullptr) return;
    environmentsFromWire(result->envs());
    for (const krl::wire::BackupRecord& each : result->backups().backups()) record(each);
}

template <typename Message>
bool parse(const uint8_t* data, size_t size, Message* message) {
    // Returns false when the bytes are not a valid encoding, and callers then leave the message
    // alone. ParseFromArray() takes its length as an int, hence the cast.
    return message->ParseFromArray(data, static_cast<int>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    // Static, so that the folder object outlives this function.
    static const ScratchFolder scratch;
    const std::string keyPath = scratch / "group.key";
    // The key file must exist before it can be loaded; the || runs load() only after create() has
    // succeeded.
    if (!GroupTrust::create(keyPath).ok() || !GroupTrust::load(keyPath, &trust).ok()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no first byte to choose a message by.
    if (size == 0) return 0;
    // Values 0 to 6 have their own cases and 7 falls to the default. A first byte of 13, for
    // example, gives 5, a StoreReply.
    const uint8_t kind = data[0] % 8;
    ++data;
    --size;
    switch (kind) {
        case 0: {
            krl::wire::Request message;
            if (parse(data, size, &message)) request(message);
            break;
        }
        case 1: {
            krl::wire::LoginRequest message;
            if (parse(data, size, &message)) login(message);
            break;
        }
        case 2: {
            krl::wire::StoreMessage message;
            if (parse(data, size, &message)) storeMessage(message);
            break;
        }
        case 3: {
            krl::wire::FetchRequest message;
            if (parse(data, size, &message)) {
                store::isBackupId(message.backup_id());
                if (message.has_custom_storage()) storageConfig(message.custom_storage());
            }
            break;
        }
        case 4: {
            krl::wire::FetchReply message;
            if (!parse(data, size, &message)) break;
            if (message.has_error()) errorFromWire(message.error());
            // No check for a chain is needed: protobuf returns an empty default for an unset
            // message, so the loop does nothing and the configuration is an empty string.
            for (const krl::wire::BackupRecord& each : message.chain().records()) record(each);
            containerConfig(message.chain().config());
            break;
        }
        case 5: {
            krl::wire::StoreReply message;
            if (!parse(data, size, &message)) break;
            if (message.has_error()) errorFromWire(message.error());
            // The record is converted only if the reply says that something was committed.
            if (message.has_committed()) record(message.committed().record());
            break;
        }
        case 6: {
            krl::wire::Event message;
            if (parse(data, size, &message)) event(message);
            break;
        }
        default: {
            krl::wire::LoginReply message;
            // The nonce and the fingerprint are fixed texts, so only the endorsement varies with
            // the input.
            if (parse(data, size, &message) && trust)
                trust->endorses(message.group_endorsement(), "nonce", "fingerprint");
            break;
        }
    }
    return 0;
}
