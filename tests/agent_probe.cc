// Test-only client of the agent's wire protocol: logs in and makes at most one call, printing what came
// back, so that end-to-end tests can check the agent's side of requests on their own.
//
//   agent_probe TARGET [--login L] [--password P] [--session TOKEN] [--target-eid EID] [--cancel-after MS]
//               [--group-key FILE [--proof-age S] | --group-proof PROOF] [--times N] OP [ARG...]
//
// TARGET is a gRPC target ("unix:/run/x/krlnpipe.sock", "127.0.0.2:7431"); a TCP one is reached over TLS,
// taking the certificate the agent presents. OP is "login" (print the login
// reply), "none" (a request without an operation), a request's op field name without arguments, or
// "set_storage_config KIND PATH [--set-login L] [--set-password P]", "get_access_address PEER",
// "generate_pass [--fetch BACKUP | --store EID... [--remove-oldest] [--remove BACKUP]] [--folder PATH]",
// "server_group_list [TYPE]", "server_group_info [EID...]", "get_env_info [EID...]", "move_env EID VEID",
// "restore BACKUP PARENT_EID [NEW_EID] [--ctid CTID] [STORAGE...] [--force] [--progress] [--folder PATH]
// [--storage-fingerprint FP]" or
// "selective_restore EID BACKUP [STORAGE...] [--skip-locked] FILE...", where STORAGE is "--storage ADDRESS
// LOGIN PASSWORD" (default: the local endpoint, the node's own storage). --group-key logs in as a member of
// the server group whose key the file holds, with a proof made now (or S seconds ago), and prints it as
// "proof PROOF" first; --group-proof logs in with a proof printed so before. Output lines: "proof
// TIME:NONCE:MAC", "login JSON", "started", "progress P INFO", "part JSON", "success JSON", "error CODE
// MESSAGE", "status CODE MESSAGE" (a failed RPC). --times N makes N logins at once on one connection and
// prints a line for each ("login JSON" or "status ..."), OP being "login". Exit status: 0 success, 1 error
// event, 2 failed RPC, 3 usage.

#include <google/protobuf/util/json_util.h>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/group/group_proof_wire.h"
#include "agent/group/group_trust.h"
#include "agent/node/node_wire.h"
#include "krl.grpc.pb.h"
#include "proto/keepalive.h"
#include "proto/node_tls.h"
#include "proto/operation_name.h"
#include "proto/transport.h"

namespace {

std::string json(const google::protobuf::Message& message) {
    google::protobuf::util::JsonPrintOptions options;
    options.preserve_proto_field_names = true;
    options.always_print_primitive_fields = true;
    std::string text;
    google::protobuf::util::MessageToJsonString(message, &text, options);
    return text;
}

int failed(const grpc::Status& status) {
    std::printf("status %d %s\n", static_cast<int>(status.error_code()), status.error_message().c_str());
    return 2;
}

int usage() {
    std::fputs(
        "usage: agent_probe TARGET [--login L] [--password P] [--session TOKEN] [--target-eid EID]\n"
        "                   [--cancel-after MS] [--group-key FILE [--proof-age S] | --group-proof PROOF]\n"
        "                   [--times N]\n"
        "                   OP [ARG...]\n",
        stderr);
    return 3;
}

// Takes "--storage ADDRESS LOGIN PASSWORD" at args[*i] when there; the local endpoint otherwise.
bool takeStorage(const std::vector<std::string>& args, size_t* i, krl::wire::StorageTarget* storage) {
    if (args[*i] != "--storage" || *i + 3 >= args.size()) return false;
    storage->set_address(args[*i + 1]);
    storage->set_login(args[*i + 2]);
    storage->set_password(args[*i + 3]);
    // As a tool would, the probe sends the identity it finds the storage server with; a
    // --storage-fingerprint after this replaces it.
    std::string certificate;
    std::string error;
    if (fetchPeerCertificate(args[*i + 1], kAgentPort, std::chrono::seconds(5), &certificate, &error)) {
        storage->set_fingerprint(certificateFingerprint(certificate));
    }
    *i += 3;
    return true;
}

bool buildRestore(const std::vector<std::string>& args, krl::wire::Restore* restore) {
    if (args.size() < 2) return false;
    restore->set_backup_id(args[0]);
    restore->set_parent_eid(args[1]);
    restore->mutable_storage()->set_address(kLocalEndpointAddress);
    for (size_t i = 2; i < args.size(); ++i) {
        if (takeStorage(args, &i, restore->mutable_storage())) continue;
        if (args[i] == "--force") {
            restore->set_force(true);
        } else if (args[i] == "--progress") {
            restore->set_progress(true);
        } else if (args[i] == "--folder" && i + 1 < args.size()) {
            restore->mutable_custom_storage()->set_path(args[++i]);
        } else if (args[i] == "--storage-fingerprint" && i + 1 < args.size()) {
            restore->mutable_storage()->set_fingerprint(args[++i]);
        } else if (i == 2 && args[i].compare(0, 2, "--") != 0) {
            restore->set_new_eid(args[i]);
        } else if (args[i] == "--ctid" && i + 1 < args.size()) {
            restore->set_ctid(args[++i]);
        } else {
            return false;
        }
    }
    return true;
}

bool buildSelectiveRestore(const std::vector<std::string>& args, krl::wire::SelectiveRestore* restore) {
    if (args.size() < 2) return false;
    restore->set_eid(args[0]);
    restore->set_backup_id(args[1]);
    restore->mutable_storage()->set_address(kLocalEndpointAddress);
    for (size_t i = 2; i < args.size(); ++i) {
        if (takeStorage(args, &i, restore->mutable_storage())) continue;
        if (args[i] == "--skip-locked") {
            restore->set_skip_locked(true);
        } else {
            restore->add_files(args[i]);
        }
    }
    return true;
}

bool buildGeneratePass(const std::vector<std::string>& args, krl::wire::TransferScope* scope) {
    for (size_t i = 0; i < args.size(); ++i) {
        bool last = i + 1 == args.size();
        if (args[i] == "--fetch" && !last) {
            scope->mutable_fetch()->set_backup_id(args[++i]);
        } else if (args[i] == "--store" && !last) {
            scope->mutable_store()->add_source_eids(args[++i]);
        } else if (args[i] == "--remove-oldest") {
            scope->mutable_store()->set_remove_older_chains(true);
        } else if (args[i] == "--remove" && !last) {
            scope->mutable_store()->set_remove_backup_id(args[++i]);
        } else if (args[i] == "--folder" && !last) {
            scope->set_storage_folder(args[++i]);
        } else {
            return false;
        }
    }
    return true;
}

// Fills the request's operation from the words after OP; false when they don't fit.
bool buildRequest(const std::string& op, const std::vector<std::string>& args, krl::wire::Request* request) {
    if (op == "none") return args.empty();
    if (op == "set_storage_config") {
        if (args.size() < 2) return false;
        krl::wire::DSConfiguration* config = request->mutable_set_storage_config()->mutable_config();
        config->set_kind(std::atoi(args[0].c_str()));
        config->set_path(args[1]);
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "--set-login") {
                config->mutable_auth()->set_has_login(true);
                config->mutable_auth()->set_login(args[i + 1]);
            } else if (args[i] == "--set-password") {
                config->set_has_password(true);
                config->mutable_auth()->set_password(args[i + 1]);
            } else {
                return false;
            }
        }
        return args.size() % 2 == 0;
    }
    if (op == "generate_pass")
        return buildGeneratePass(args, request->mutable_generate_pass()->mutable_scope());
    if (op == "get_access_address") {
        if (args.size() != 1) return false;
        request->mutable_get_access_address()->set_peer_address(args[0]);
        return true;
    }
    if (op == "server_group_list") {
        if (args.size() > 1) return false;
        request->mutable_server_group_list()->set_type(args.empty() ? std::string() : args[0]);
        return true;
    }
    if (op == "server_group_info") {
        krl::wire::ServerGroupInfo* info = request->mutable_server_group_info();
        for (const std::string& eid : args) info->add_eids(eid);
        return true;
    }
    if (op == "get_env_info") {
        krl::wire::GetEnvInfo* info = request->mutable_get_env_info();
        for (const std::string& eid : args) info->add_eids(eid);
        info->set_flags(-1);
        return true;
    }
    if (op == "move_env") {
        if (args.size() != 2) return false;
        request->mutable_move_env()->set_eid(args[0]);
        (*request->mutable_move_env()->mutable_config()->mutable_values())["VEID"] = args[1];
        return true;
    }
    if (op == "restore") return buildRestore(args, request->mutable_restore());
    if (op == "selective_restore") return buildSelectiveRestore(args, request->mutable_selective_restore());
    const google::protobuf::FieldDescriptor* field = krl::wire::Request::descriptor()->FindFieldByName(op);
    if (field == nullptr || field->containing_oneof() == nullptr || !args.empty()) return false;
    request->GetReflection()->MutableMessage(request, field);
    return true;
}

std::string hex(const std::string& bytes) {
    std::string text(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(&text[0], text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    text.pop_back();
    return text;
}

bool unhex(const std::string& text, std::string* bytes) {
    bytes->assign(text.size() / 2, '\0');
    size_t length = 0;
    return sodium_hex2bin(reinterpret_cast<unsigned char*>(&(*bytes)[0]), bytes->size(), text.data(),
                          text.size(), nullptr, &length, nullptr) == 0 &&
           length * 2 == text.size();
}

// "TIME:NONCE:MAC", the bytes in hex.
std::string formatProof(const krl::wire::GroupProof& proof) {
    return std::to_string(proof.time()) + ":" + hex(proof.nonce()) + ":" + hex(proof.mac());
}

bool parseProof(const std::string& text, krl::wire::GroupProof* proof) {
    size_t first = text.find(':');
    size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return false;
    proof->set_time(std::atoll(text.substr(0, first).c_str()));
    return unhex(text.substr(first + 1, second - first - 1), proof->mutable_nonce()) &&
           unhex(text.substr(second + 1), proof->mutable_mac());
}

}  // namespace

int main(int argc, char** argv) {
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) return usage();
    std::string target = words[0];
    krl::wire::LoginRequest login;
    std::string session;
    std::string targetEid;
    int cancelAfterMs = -1;
    std::string groupKey;
    std::string groupProof;
    int proofAge = 0;
    int times = 1;
    size_t i = 1;
    for (; i + 1 < words.size() && words[i].compare(0, 2, "--") == 0; i += 2) {
        if (words[i] == "--login") {
            login.set_login(words[i + 1]);
        } else if (words[i] == "--password") {
            login.set_password(words[i + 1]);
        } else if (words[i] == "--session") {
            session = words[i + 1];
        } else if (words[i] == "--target-eid") {
            targetEid = words[i + 1];
        } else if (words[i] == "--cancel-after") {
            cancelAfterMs = std::atoi(words[i + 1].c_str());
        } else if (words[i] == "--group-key") {
            groupKey = words[i + 1];
        } else if (words[i] == "--proof-age") {
            proofAge = std::atoi(words[i + 1].c_str());
        } else if (words[i] == "--times") {
            times = std::atoi(words[i + 1].c_str());
        } else if (words[i] == "--group-proof") {
            groupProof = words[i + 1];
        } else {
            return usage();
        }
    }
    if (i >= words.size()) return usage();
    std::string op = words[i];
    krl::wire::Request request;
    request.set_target_eid(targetEid);
    if (op != kLoginOperation &&
        !buildRequest(op, std::vector<std::string>(words.begin() + i + 1, words.end()), &request)) {
        return usage();
    }

    if (sodium_init() < 0) return usage();
    if (!groupKey.empty()) {
        std::unique_ptr<kragent::GroupTrust> trust;
        base::Status loaded = kragent::GroupTrust::load(groupKey, &trust);
        if (!loaded.ok()) {
            std::fprintf(stderr, "agent_probe: %s\n", loaded.message().c_str());
            return usage();
        }
        kragent::GroupProof proof;
        trust->sign(kragent::GroupTrust::now() - proofAge, &proof);
        kragent::groupProofToWire(proof, login.mutable_group_proof());
        std::printf("proof %s\n", formatProof(login.group_proof()).c_str());
    } else if (!groupProof.empty() && !parseProof(groupProof, login.mutable_group_proof())) {
        return usage();
    }

    // Pings as often as the client library does, so that tests see how the agent takes them.
    grpc::ChannelArguments channelArgs;
    setClientKeepalive(channelArgs);
    std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
    if (target.rfind("unix:", 0) != 0) {
        size_t colon = target.rfind(':');
        if (colon == std::string::npos) return usage();
        std::string host = target.substr(0, colon);
        if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
        std::string certificate;
        std::string error;
        if (!fetchPeerCertificate(host, std::atoi(target.c_str() + colon + 1), std::chrono::seconds(5),
                                  &certificate, &error)) {
            return failed(grpc::Status(grpc::StatusCode::UNAVAILABLE, error));
        }
        credentials = pinnedCredentials(certificate, channelArgs);
    }
    auto channel = grpc::CreateCustomChannel(target, credentials, channelArgs);
    auto stub = krl::wire::Agent::NewStub(channel);
    if (times > 1) {
        if (op != kLoginOperation) return usage();
        std::vector<std::thread> logins;
        std::mutex output;
        for (int n = 0; n < times; ++n) {
            logins.emplace_back([&] {
                grpc::ClientContext context;
                context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
                krl::wire::LoginReply reply;
                grpc::Status status = stub->Login(&context, login, &reply);
                std::lock_guard<std::mutex> lock(output);
                if (status.ok()) {
                    std::printf("login %s\n", json(reply).c_str());
                } else {
                    failed(status);
                }
            });
        }
        for (std::thread& thread : logins) thread.join();
        return 0;
    }
    if (session.empty()) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        krl::wire::LoginReply reply;
        grpc::Status status = stub->Login(&context, login, &reply);
        if (!status.ok()) return failed(status);
        if (op == kLoginOperation) {
            std::printf("login %s\n", json(reply).c_str());
            return 0;
        }
        session = reply.session();
    }

    grpc::ClientContext context;
    context.AddMetadata(kSessionMetadataKey, session);
    std::thread canceller;
    if (cancelAfterMs >= 0) {
        canceller = std::thread([&context, cancelAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            context.TryCancel();
        });
    }
    auto reader = stub->Call(&context, request);
    krl::wire::Event event;
    int result = 2;
    while (reader->Read(&event)) {
        if (event.has_started()) {
            std::printf("started\n");
        } else if (event.has_progress()) {
            std::printf("progress %d %s\n", event.progress().percent(), event.progress().info().c_str());
        } else if (event.has_part()) {
            std::printf("part %s\n", json(event.part()).c_str());
        } else if (event.has_success()) {
            std::printf("success %s\n", json(event.success()).c_str());
            result = 0;
        } else if (event.has_error()) {
            std::printf("error %d %s\n", event.error().code(), event.error().message().c_str());
            result = 1;
        }
        std::fflush(stdout);
    }
    grpc::Status status = reader->Finish();
    if (canceller.joinable()) canceller.join();
    return status.ok() ? result : failed(status);
}
