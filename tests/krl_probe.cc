// Test-only program that drives the agent client library against a real kragent, printing every event a
// handler receives, one per line, so that end-to-end tests can check the library's behaviour.
//
//   krl_probe ADDRESS [--login L] [--password P] [--mode async|sync|blocking]
//             [--then none|storage|credentials|reinitialize] [--cancel-after-start]
//             [--finalize-after-start] [--steps STEP,STEP... [--cancel-in-step N]]
//
// ADDRESS "local" is the local agent's endpoint. The program connects (initialize) and prints the
// environments it read. --then storage reads the storage configuration in the chosen mode, cancelling the
// request or finalising the access point once the request has started when asked, then sends one more
// request after a finalize. --then credentials asks for the agent's access address and one-time
// credentials, and connects to that address with them, as a peer agent would. --then reinitialize calls
// initialize once more on the connected access point. --then chain runs the --steps through one
// KRLComplexRequestHandler whose inner handler prints its events, as the restore tool's jobs do: "storage"
// reads the storage configuration, "query" (or "query:EID") reads the node's (that) environment, "skip" has
// nothing to do, "fail" fails before sending, "restore:BACKUP:NEW_EID" restores as a new container with
// progress, "files:EID:BACKUP:PATH[:skip-locked]" restores one path into the container with logging on, and
// "move:VEID" moves the environment the last query read unless it has that CTID already. --cancel-in-step
// cancels the inner handler once step N (from 1) has sent its request and a line (or the end) came on stdin.
// Output lines: "initialize CODE" (a non-zero result) followed by "handler calls N" (how many of the
// handler's operations initialize had called), "connect error CODE MESSAGE", "connected", "no root eid",
// "env TYPE TEXT VEID", "bound", "start", "progress P INFO", "success", "cancel", "disconnect", "timeout",
// "broken", "error CODE MESSAGE", "finish", "unbound", "returned CODE", "path PATH",
// "after finalize returned CODE", "access address CODE ADDRESS", "credentials received",
// "peer connected", "peer connect error CODE MESSAGE", "step NAME", "failure callback",
// "started CODE" (the chain's start), "queried TYPE TEXT VEID". Exit status 0, or 2 on a usage error.

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "krl/krl_access_point.h"
#include "krl/krl_agents.h"
#include "krl/krl_backup.h"
#include "krl/krl_complex_request_handler.h"
#include "krl/krl_request_handler.h"
#include "krl/library_thread.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints each event it receives, and wakes `started` and `finished` as the request goes.
class PrintingHandler : public KRLRequestHandlerAgentPrototype {
public:
    void handleStart() override {
        say("start");
        started.wakeup();
    }
    void handleFinish() override {
        say("finish");
        finished.wakeup();
    }
    void handleSuccess() override { say("success"); }
    void handleError(const KRLRequestErrorData& error) override {
        say("error " + std::to_string(error.code) + " " + error.message);
        // A request that fails before it starts must not leave the waiting code blocked.
        started.wakeup();
    }
    void handleProgress(const KRLRequestProgressData& progress) override {
        say("progress " + std::to_string(progress.percent) + " " + progress.info.toString());
    }
    void handleCancel() override {
        say("cancel");
        KRLRequestHandlerAgentPrototype::handleCancel();
    }
    void handleDisconnect() override {
        say("disconnect");
        KRLRequestHandlerAgentPrototype::handleDisconnect();
    }
    void handleTimeout() override {
        say("timeout");
        KRLRequestHandlerAgentPrototype::handleTimeout();
    }
    void handleBroken() override {
        say("broken");
        KRLRequestHandlerAgentPrototype::handleBroken();
    }
    void setContext(const boost::intrusive_ptr<KRLRequestContext>& context) override {
        say(context ? "bound" : "unbound");
        KRLRequestHandlerAgentPrototype::setContext(context);
    }

    KRLWaiter started;
    KRLWaiter finished;
};

// Counts its calls: initialize calls none of them when the local agent is absent, and all that end an
// attempt (error and finish) when an attempt cannot start for another reason.
class ConnectHandler : public KRLRequestHandlerPrototype {
public:
    void handleSuccess() override {
        ++calls;
        result = 0;
    }
    void handleError(const KRLRequestErrorData& error) override {
        ++calls;
        result = error.code;
        message = error.message;
    }
    void handleFinish() override {
        ++calls;
        finished.wakeup();
    }

    int calls = 0;
    int32_t result = 1;
    std::string message;
    KRLWaiter finished;
};

struct Options {
    std::string address;
    std::string login;
    std::string password;
    std::string mode = "async";
    std::string then = "none";
    bool cancelAfterStart = false;
    bool finalizeAfterStart = false;
    std::vector<std::string> steps;
    size_t cancelInStep = 0;
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1)
        parts.push_back(text.substr(at, end - at));
    parts.push_back(text.substr(at));
    return parts;
}

bool parse(int argc, char** argv, Options& options) {
    if (argc < 2) return false;
    options.address = std::strcmp(argv[1], "local") == 0 ? kKRLLocalAddress : argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        bool hasValue = i + 1 < argc;
        if (word == "--login" && hasValue) {
            options.login = argv[++i];
        } else if (word == "--password" && hasValue) {
            options.password = argv[++i];
        } else if (word == "--mode" && hasValue) {
            options.mode = argv[++i];
        } else if (word == "--then" && hasValue) {
            options.then = argv[++i];
        } else if (word == "--cancel-after-start") {
            options.cancelAfterStart = true;
        } else if (word == "--finalize-after-start") {
            options.finalizeAfterStart = true;
        } else if (word == "--steps" && hasValue) {
            options.steps = splitAt(argv[++i], ',');
        } else if (word == "--cancel-in-step" && hasValue) {
            options.cancelInStep = static_cast<size_t>(std::atoi(argv[++i]));
        } else {
            return false;
        }
    }
    bool knownMode = options.mode == "async" || options.mode == "sync" || options.mode == "blocking";
    bool knownThen = options.then == "none" || options.then == "storage" || options.then == "credentials" ||
                     options.then == "reinitialize" || options.then == "chain";
    return knownMode && knownThen;
}

// Sends getStorageConfig in the chosen mode; returns the call's own result.
int32_t readStorage(KRLDataStorageMAgentT& storage, const std::string& mode,
                    const boost::intrusive_ptr<PrintingHandler>& handler, KRLDSConfiguration& configuration) {
    if (mode == "async") return storage.async(handler, "")->getStorageConfig(&configuration);
    if (mode == "sync") return storage.sync(handler, "")->getStorageConfig(&configuration);
    return storage.getStorageConfig(&configuration);
}

// Connects an access point; prints and returns false on failure (prefix names the connection).
bool connectTo(const KRLAccessPointPtr& accessPoint, const boost::shared_ptr<KRLConnectionInfo>& info,
               const std::string& prefix) {
    boost::intrusive_ptr<ConnectHandler> connect(new ConnectHandler());
    int32_t initialized = accessPoint->initialize(info, connect, KRL_INIT_CONSOLE_FLAGS);
    if (initialized != 0) {
        say("initialize " + std::to_string(initialized));
        say("handler calls " + std::to_string(connect->calls));
        return false;
    }
    connect->finished.wait(0);
    if (connect->result != 0) {
        say(prefix + "connect error " + std::to_string(connect->result) + " " + connect->message);
        return false;
    }
    say(prefix + "connected");
    return true;
}

void storageRequest(const KRLAccessPointPtr& accessPoint, const Options& options) {
    KRLDataStorageMAgentT storage(accessPoint->getRootEID(), accessPoint);
    boost::intrusive_ptr<PrintingHandler> handler(new PrintingHandler());
    KRLDSConfiguration configuration;
    int32_t returned = readStorage(storage, options.mode, handler, configuration);
    if (options.mode == "async" && (options.cancelAfterStart || options.finalizeAfterStart)) {
        handler->started.wait(0);
        if (options.cancelAfterStart) handler->cancel();
        if (options.finalizeAfterStart) {
            accessPoint->finalize();
            accessPoint->finalize();
        }
    }
    if (options.mode != "blocking") handler->finished.wait(0);
    say("returned " + std::to_string(returned));
    if (returned == 0) say("path " + configuration.path);

    if (options.finalizeAfterStart) {
        boost::intrusive_ptr<PrintingHandler> late(new PrintingHandler());
        int32_t lateReturned = storage.async(late, "")->getStorageConfig(&configuration);
        late->finished.wait(0);
        say("after finalize returned " + std::to_string(lateReturned));
    }
}

void credentialsRequest(const KRLAccessPointPtr& accessPoint) {
    std::string address;
    int32_t found = getConfigAgentAccessAddress(accessPoint, "peer", address);
    say("access address " + std::to_string(found) + " " + address);
    KRLSystemAgent system(accessPoint->getRootEID(), accessPoint);
    boost::intrusive_ptr<PrintingHandler> handler(new PrintingHandler());
    KRLAuthName credentials;
    // Credentials for a restore, as the restore tool asks for them; logging in needs no such backup.
    KRLTransferScope scope;
    scope.direction = KRLTransferScope::kFetch;
    scope.backupId = "probe";
    int32_t returned =
        system.async(handler, "")->generatePass(&credentials, accessPoint->getRootEID(), scope);
    handler->finished.wait(0);
    say("returned " + std::to_string(returned));
    // Filled before handleFinish; the password itself is never printed.
    if (!credentials.getLogin().empty() && !credentials.getPassword().empty()) say("credentials received");
    auto info = boost::shared_ptr<KRLConnectionInfo>(new KRLConnectionInfo(address, "", ""));
    info->setAuthName(credentials);
    KRLAccessPointPtr peer = KRLAccessPointPrototype::createInstance(nullptr, nullptr);
    if (connectTo(peer, info, "peer ")) peer->finalize();
}

// The state the steps of a chain share; lives until the chain has ended.
class ChainJob : public KRLRefCounter {
public:
    KRLAccessPointPtr accessPoint;
    KRLDSConfiguration configuration;
    std::list<KRLEnvPtr> envs;
    std::vector<KRLWaiter> sent;  // woken when the step (by index) has sent its request
};

int32_t runStep(KRLComplexRequestHandler& chain, const std::string& spec, size_t index) {
    boost::intrusive_ptr<ChainJob> job(static_cast<ChainJob*>(chain.getRequestContext().get()));
    say("step " + spec);
    std::vector<std::string> words = splitAt(spec, ':');
    const std::string& kind = words[0];
    KRLAccessPointPtr accessPoint = job->accessPoint;
    boost::intrusive_ptr<KRLRequestHandlerPrototype> self(&chain);
    int32_t sent = 1;
    if (kind == "skip") return KRLComplexRequestHandler::KRL_STEP_SKIPPED;
    if (kind == "fail") {
        chain.setLastUserError({1, "step failed"});
        return KRLComplexRequestHandler::KRL_STEP_FAILED;
    }
    if (kind == "storage") {
        KRLDataStorageMAgentT storage(accessPoint->getRootEID(), accessPoint);
        sent = storage.async(self, "")->getStorageConfig(&job->configuration);
    } else if (kind == "query") {
        KRAEnvMAgent manager(accessPoint->getRootEID(), accessPoint);
        std::set<KRLEID> eids = {words.size() > 1 ? KRLEID(words[1]) : accessPoint->getRootEID()};
        job->envs.clear();
        sent = manager.async(self, "")->getEnvInfo(eids, job->envs, KRL_GROUP_INFO_ALL);
    } else if (kind == "restore" && words.size() > 2) {
        KRLBackupMAgentT manager(accessPoint->getRootEID(), accessPoint);
        auto storage = boost::make_shared<KRLConnectionInfo>(kKRLLocalAddress, "", "");
        storage->setTransport(kKRLLocalTransport);
        KRLEID newEid(words[2]);
        manager.progress(true);
        sent = manager.async(self, "")->restore(words[1], storage, boost::make_shared<KRLRestoreOptions>(),
                                                accessPoint->getRootEID(), newEid, 0);
    } else if (kind == "files" && words.size() > 3) {
        KRLBackupMAgentT manager(accessPoint->getRootEID(), accessPoint);
        auto storage = boost::make_shared<KRLConnectionInfo>(kKRLLocalAddress, "", "");
        storage->setTransport(kKRLLocalTransport);
        auto options = boost::make_shared<KRLSelectiveRestoreOptions>();
        options->skipLocked = words.size() > 4 && words[4] == "skip-locked";
        manager.log(true);
        sent = manager.async(self, "")->selectiveRestore(KRLEID(words[1]), words[2], {words[3]}, storage,
                                                         options);
    } else if (kind == "move" && words.size() > 1) {
        if (job->envs.empty()) {
            chain.setLastUserError({1, "There is no CT information."});
            return KRLComplexRequestHandler::KRL_STEP_FAILED;
        }
        const KRLEnvPtr& env = job->envs.front();
        KRAEnvConfig config(env->getConfig());
        int32_t veid = 0;
        int32_t wanted = std::atoi(words[1].c_str());
        if (config.getVeid(veid) == KRL_OK && veid == wanted)
            return KRLComplexRequestHandler::KRL_STEP_SKIPPED;
        KRAEnvConfig copy = config;
        copy.setVeid(wanted);
        KRAMigratorAgent migrator(accessPoint->getRootEID(), accessPoint);
        sent = migrator.async(self, "")->move(env->getEID(), boost::make_shared<KRAEnvConfig>(copy));
    }
    if (sent != 0) {
        chain.setLastUserError({1, "Cannot send request to Agent."});
        return KRLComplexRequestHandler::KRL_STEP_FAILED;
    }
    job->sent[index].wakeup();
    return KRLComplexRequestHandler::KRL_STEP_SENT;
}

void chainRequest(const KRLAccessPointPtr& accessPoint, const Options& options) {
    boost::intrusive_ptr<ChainJob> job(new ChainJob());
    job->accessPoint = accessPoint;
    job->sent = std::vector<KRLWaiter>(options.steps.size());
    boost::intrusive_ptr<PrintingHandler> handler(new PrintingHandler());
    KRLRequestHandlerPrototype* inner = handler.get();
    boost::intrusive_ptr<KRLComplexRequestHandler> chain(
        new KRLComplexRequestHandler(handler, job, [inner](KRLComplexRequestHandler& failed) {
            say("failure callback");
            inner->handleError(failed.getLastUserError());
            inner->handleFinish();
            return static_cast<int32_t>(KRLComplexRequestHandler::KRL_CHAIN_FAILED);
        }));
    for (size_t i = 0; i < options.steps.size(); ++i) {
        std::string spec = options.steps[i];
        chain->addStepInfo(
            {spec, 8, [spec, i](KRLComplexRequestHandler& running) { return runStep(running, spec, i); },
             nullptr});
    }
    say("started " + std::to_string(chain->start()));
    chain.reset();
    if (options.cancelInStep > 0 && options.cancelInStep <= options.steps.size()) {
        job->sent[options.cancelInStep - 1].wait(0);
        std::getchar();
        handler->cancel();
    }
    handler->finished.wait(0);
    for (const KRLEnvPtr& env : job->envs) {
        int32_t veid = 0;
        bool numbered = KRAEnvConfig(env->getConfig()).getVeid(veid) == KRL_OK;
        say("queried " + env->getType() + " " + env->toString() + " " +
            (numbered ? std::to_string(veid) : "-"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Last of all, as in the tools: the library's threads end before the process does.
    LibraryThreadsEnd libraryThreadsEnd;
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: krl_probe ADDRESS [--login L] [--password P] [--mode async|sync|blocking] "
                     "[--then none|storage|credentials|reinitialize] [--cancel-after-start] "
                     "[--finalize-after-start] [--steps STEP,STEP... [--cancel-in-step N]]\n");
        return 2;
    }
    debug_level = 1;

    KRLAccessPointPtr accessPoint = KRLAccessPointPrototype::createInstance(nullptr, nullptr);
    auto info = boost::shared_ptr<KRLConnectionInfo>(
        new KRLConnectionInfo(options.address, options.login, options.password));
    if (options.address == kKRLLocalAddress) info->setTransport(kKRLLocalTransport);
    if (!connectTo(accessPoint, info, "")) return 0;
    if (!accessPoint->getRootEID().isValid()) say("no root eid");
    boost::shared_ptr<KRLEnvList> envs = accessPoint->getEnvCache()->getEnvList();
    for (const KRLEnvPtr& env : envs->envs) {
        int32_t veid = 0;
        bool numbered = KRAEnvConfig(env->getConfig()).getVeid(veid) == KRL_OK;
        say("env " + env->getType() + " " + env->toString() + " " + (numbered ? std::to_string(veid) : "-"));
    }
    if (options.then == "storage") storageRequest(accessPoint, options);
    if (options.then == "credentials") credentialsRequest(accessPoint);
    if (options.then == "reinitialize") connectTo(accessPoint, info, "");
    if (options.then == "chain") chainRequest(accessPoint, options);
    accessPoint->finalize();
    return 0;
}
