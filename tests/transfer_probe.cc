// Test-only peer agent that logs in with one-time credentials and makes backup streams on that one session
// as it pleases, so that end-to-end tests can check what the storage server lets a transfer session do.
//
//   transfer_probe ADDRESS LOGIN PASSWORD STEP...
//
// ADDRESS is the storage server's IP, reached over TLS on the agents' port, taking the certificate it
// presents. A STEP is "fetch BACKUP [--folder PATH]" (read a backup's data stream) or "store EID [--folder
// PATH] [--remove-oldest] [--remove BACKUP]" (store an empty backup of the container EID, asking for those
// removals as it commits). Output lines: "session TOKEN" once logged in; for a fetch "chain ID..." (the
// records sent) and "end"; for a store "plan ID" and "committed ID" with "note TEXT" for each note; "error
// CODE MESSAGE" for an error reply; "status CODE MESSAGE" for a failed RPC. Exit status 0 when the login
// succeeded, 2 when it failed, 3 on a usage error.

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "krl.grpc.pb.h"
#include "proto/keepalive.h"
#include "proto/node_tls.h"
#include "proto/transport.h"

namespace {

using Stub = krl::wire::Agent::Stub;

struct Step {
    std::string kind;
    std::string name;  // the backup to fetch or the container to store
    std::string folder;
    bool removeOldest = false;
    std::string removeBackupId;
};

int failed(const grpc::Status& status) {
    std::printf("status %d %s\n", static_cast<int>(status.error_code()), status.error_message().c_str());
    return 2;
}

void printError(const krl::wire::Error& error) {
    std::printf("error %d %s\n", error.code(), error.message().c_str());
}

bool parseSteps(const std::vector<std::string>& words, std::vector<Step>* steps) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        bool last = i + 1 == words.size();
        if ((word == "fetch" || word == "store") && !last) {
            steps->emplace_back();
            steps->back().kind = word;
            steps->back().name = words[++i];
        } else if (steps->empty()) {
            return false;
        } else if (word == "--folder" && !last) {
            steps->back().folder = words[++i];
        } else if (word == "--remove-oldest") {
            steps->back().removeOldest = true;
        } else if (word == "--remove" && !last) {
            steps->back().removeBackupId = words[++i];
        } else {
            return false;
        }
    }
    return !steps->empty();
}

void fetch(Stub& stub, const std::string& session, const Step& step) {
    grpc::ClientContext context;
    context.AddMetadata(kSessionMetadataKey, session);
    krl::wire::FetchRequest request;
    request.set_backup_id(step.name);
    if (!step.folder.empty()) request.mutable_custom_storage()->set_path(step.folder);
    auto reader = stub.Fetch(&context, request);
    krl::wire::FetchReply reply;
    while (reader->Read(&reply)) {
        if (reply.has_chain()) {
            std::string ids;
            for (const krl::wire::BackupRecord& record : reply.chain().records()) ids += " " + record.id();
            std::printf("chain%s\n", ids.c_str());
        } else if (reply.has_end()) {
            std::printf("end\n");
        } else if (reply.has_error()) {
            printError(reply.error());
        }
    }
    grpc::Status status = reader->Finish();
    if (!status.ok()) failed(status);
}

void store(Stub& stub, const std::string& session, const Step& step) {
    grpc::ClientContext context;
    context.AddMetadata(kSessionMetadataKey, session);
    auto stream = stub.Store(&context);
    krl::wire::StoreMessage message;
    krl::wire::StoreBegin* begin = message.mutable_begin();
    begin->mutable_record()->set_source_eid(step.name);
    begin->mutable_record()->set_veid("1");
    begin->mutable_record()->set_name("planted");
    begin->set_config("NAME=\"planted\"\n");
    if (!step.folder.empty()) begin->mutable_custom_storage()->set_path(step.folder);
    krl::wire::StoreReply reply;
    if (stream->Write(message) && stream->Read(&reply) && reply.has_plan()) {
        std::printf("plan %s\n", reply.plan().backup_id().c_str());
        while (!reply.plan().base_id().empty() && stream->Read(&reply) && !reply.has_base_end()) {
        }
        message.Clear();
        message.mutable_commit()->set_remove_older_chains(step.removeOldest);
        message.mutable_commit()->set_remove_backup_id(step.removeBackupId);
        stream->Write(message);
        stream->WritesDone();
        stream->Read(&reply);
    }
    if (reply.has_committed()) {
        std::printf("committed %s\n", reply.committed().record().id().c_str());
        for (const std::string& note : reply.committed().notes()) std::printf("note %s\n", note.c_str());
    } else if (reply.has_error()) {
        printError(reply.error());
    }
    grpc::Status status = stream->Finish();
    if (!status.ok()) failed(status);
}

}  // namespace

int main(int argc, char** argv) {
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
    std::vector<std::string> words(argv + 1, argv + argc);
    std::vector<Step> steps;
    if (words.size() < 4 || !parseSteps(std::vector<std::string>(words.begin() + 3, words.end()), &steps)) {
        std::fputs("usage: transfer_probe ADDRESS LOGIN PASSWORD STEP...\n", stderr);
        return 3;
    }
    grpc::ChannelArguments channelArgs;
    setClientKeepalive(channelArgs);
    std::string certificate;
    std::string error;
    if (!fetchPeerCertificate(words[0], kAgentPort, std::chrono::seconds(5), &certificate, &error))
        return failed(grpc::Status(grpc::StatusCode::UNAVAILABLE, error));
    auto channel = grpc::CreateCustomChannel(words[0] + ":" + std::to_string(kAgentPort),
                                             pinnedCredentials(certificate, channelArgs), channelArgs);
    auto stub = krl::wire::Agent::NewStub(channel);

    krl::wire::LoginRequest login;
    login.set_login(words[1]);
    login.set_password(words[2]);
    krl::wire::LoginReply reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    grpc::Status status = stub->Login(&context, login, &reply);
    if (!status.ok()) return failed(status);
    std::printf("session %s\n", reply.session().c_str());
    for (const Step& step : steps) {
        if (step.kind == "fetch") {
            fetch(*stub, reply.session(), step);
        } else {
            store(*stub, reply.session(), step);
        }
        std::fflush(stdout);
    }
    return 0;
}
