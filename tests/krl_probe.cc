// Test-only program that drives the agent client library against a real kragent, printing every event a
// handler receives, one per line, so that end-to-end tests can check the library's behaviour.
//
//   krl_probe ADDRESS [--login L] [--password P] [--mode async|sync|blocking]
//             [--then none|storage|credentials|reinitialize] [--cancel-after-start]
//             [--finalize-after-start]
//
// ADDRESS "local" is the local agent's endpoint. The program connects (initialize) and prints the
// environments it read. --then storage reads the storage configuration in the chosen mode, cancelling the
// request or finalising the access point once the request has started when asked, then sends one more
// request after a finalize. --then credentials asks for the agent's access address and one-time
// credentials, and connects to that address with them, as a peer agent would. --then reinitialize calls
// initialize once more on the connected access point.
// Output lines: "initialize CODE" (a non-zero result) followed by "handler calls N" (how many of the
// handler's operations initialize had called), "connect error CODE MESSAGE", "connected", "no root eid",
// "env TYPE TEXT VEID", "bound", "start", "progress P INFO", "success", "cancel", "disconnect", "timeout",
// "broken", "error CODE MESSAGE", "finish", "unbound", "returned CODE", "path PATH",
// "after finalize returned CODE", "access address CODE ADDRESS", "credentials received",
// "peer connected", "peer connect error CODE MESSAGE". Exit status 0, or 2 on a usage error.

#include <cstdio>
#include <cstring>
#include <string>

#include "krl/krl_access_point.h"
#include "krl/krl_agents.h"
#include "krl/krl_request_handler.h"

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
};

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
        } else {
            return false;
        }
    }
    bool knownMode = options.mode == "async" || options.mode == "sync" || options.mode == "blocking";
    bool knownThen = options.then == "none" || options.then == "storage" || options.then == "credentials" ||
                     options.then == "reinitialize";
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
    int32_t returned = system.async(handler, "")->generatePass(&credentials, accessPoint->getRootEID());
    handler->finished.wait(0);
    say("returned " + std::to_string(returned));
    // Filled before handleFinish; the password itself is never printed.
    if (!credentials.getLogin().empty() && !credentials.getPassword().empty()) say("credentials received");
    auto info = boost::shared_ptr<KRLConnectionInfo>(new KRLConnectionInfo(address, "", ""));
    info->setAuthName(credentials);
    KRLAccessPointPtr peer = KRLAccessPointPrototype::createInstance(nullptr, nullptr);
    if (connectTo(peer, info, "peer ")) peer->finalize();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: krl_probe ADDRESS [--login L] [--password P] [--mode async|sync|blocking] "
                     "[--then none|storage|credentials|reinitialize] [--cancel-after-start] "
                     "[--finalize-after-start]\n");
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
    accessPoint->finalize();
    return 0;
}
