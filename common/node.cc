#include "common/node.h"

#include <boost/intrusive_ptr.hpp>
#include <iostream>
#include <list>
#include <set>

#include "common/connection_init_handler.h"
#include "common/dummy_handler.h"
#include "common/password_reader.h"
#include "common/process_exit.h"
#include "common/signal_handler.h"
#include "krl/krl_agents.h"

namespace {

KRLAccessPointPtr theLocalAccessPoint;
boost::shared_ptr<BackupServer> theStorageServer;

constexpr char kCancelledByUser[] = "Can't initialize connection, cancelled by user.";

[[noreturn]] void fail(const std::string& line) { throw ProcessExit(line, 1); }

bool isLoopbackName(const std::string& address) {
    return address == "localhost" || address == "127.0.0.1" || address == "::1";
}

bool isLocalEndpoint(const KRLConnectionInfo& info) { return info.getAddress() == kKRLLocalAddress; }

void becomeLocal(Node& node) {
    node.isLocal = true;
    node.accessPoint = localAccessPoint();
    node.address = localNodeName();
    node.eid = node.accessPoint->getRootEID();
}

// Asks for the password of the connection's login. A prompt left without an answer (Ctrl-C, end of
// input) ends the attempt before anything is sent.
void askPassword(PasswordReader& reader, KRLConnectionInfo& info) {
    reader.setAddress(info.getAddress());
    reader.setLogin(info.getLogin());
    const std::string& typed = reader.askPassword();
    if (reader.cancelled()) fail(kCancelledByUser);
    info.setPassword(typed);
}

}  // namespace

bool parseAddress(const std::string& text, KRLConnectionInfo& info) {
    std::string::size_type at = text.rfind('@');
    if (at != std::string::npos) {
        std::string credentials = text.substr(0, at);
        if (credentials.empty()) return false;
        info.setAddress(text.substr(at + 1));
        std::string::size_type colon = credentials.find(':');
        if (colon == std::string::npos) {
            info.setLogin(credentials);
        } else {
            if (colon == 0 && credentials.size() > 1) return false;
            info.setLogin(credentials.substr(0, colon));
            info.setPassword(credentials.substr(colon + 1));
        }
    } else {
        info.setAddress(text);
    }
    return !info.getAddress().empty();
}

Node::Node(const std::string& text) : connectionInfo(new KRLConnectionInfo()) {
    if (text.empty()) {
        becomeLocal(*this);
        return;
    }
    KRLConnectionInfo parsed;
    if (!parseAddress(text, parsed)) fail("Invalid address format, must be follow [login[:passw]@]address.");
    address = parsed.getAddress();
    if (!isLoopbackName(address) && !isLocalAddress(address)) {
        connectionInfo.reset(
            new KRLConnectionInfo(address, parsed.getLogin(), parsed.getPassword(), KRLRealm::systemRealmID));
        return;
    }
    becomeLocal(*this);
}

Node::Node(const boost::shared_ptr<KRLConnectionInfo>& info)
    : connectionInfo(info), isLocal(isLocalEndpoint(*info)) {}

bool Node::openConnection() {
    accessPoint = KRLAccessPointPrototype::createInstance(nullptr, nullptr);
    if (!accessPoint) fail("Can't create instance of the KRLAccessPoint");
    KRLWaiter waiter;
    boost::intrusive_ptr<ConnectionInitHandler> handler(new ConnectionInitHandler(&waiter));
    {
        // In place before the attempt starts: an interrupt while it runs cancels it instead of ending the
        // process.
        SignalHandler interrupt(handler.get());
        int32_t started = accessPoint->initialize(connectionInfo, handler, KRL_INIT_CONSOLE_FLAGS);
        if (isLocalEndpoint(*connectionInfo) && started != 0) {
            accessPoint.reset();
            fail("Can't initialize local connection, possible kragent does not running.");
        }
        waiter.wait(0);
    }
    int32_t result = handler->result;
    if (result < 0) {
        accessPoint.reset();
        if (handler->message.find("invalid password") != std::string::npos ||
            handler->message.find("invalid credentials") != std::string::npos) {
            return false;
        }
        fail("Can't initialize connection: " + handler->message);
    }
    if (result > 0) {
        accessPoint.reset();
        fail(kCancelledByUser);
    }
    KRLEID root = accessPoint->getRootEID();
    if (!root.isValid()) {
        accessPoint.reset();
        fail("Can't initialize connection, root EID is invalid.");
    }
    eid = root;
    return true;
}

void Node::connect(const boost::shared_ptr<PasswordReader>& reader, int attempts) {
    eid = KRLEID();
    accessPoint.reset();
    if (isLocal) {
        accessPoint = localAccessPoint();
        eid = accessPoint->getRootEID();
        return;
    }
    if (localMasterIsValid()) {
        KRLAccessPointPtr local = localAccessPoint();
        if (!local) fail("Can't establishe connection to master.");
        KRLEID member = findInServerGroup(local, connectionInfo->getAddress());
        if (member.isValid()) {
            connectionInfo.reset(new KRLAgentConnectionInfo(member));
            eid = member;
            accessPoint = local;
            return;
        }
    }
    if (reader) {
        reader->setAddress(connectionInfo->getAddress());
        if (connectionInfo->getLogin().empty()) {
            const std::string& login = reader->askLogin();
            if (reader->cancelled()) fail(kCancelledByUser);
            connectionInfo->setLogin(login);
        }
        if (connectionInfo->getPassword().empty()) {
            askPassword(*reader, *connectionInfo);
            if (attempts > 1) --attempts;
        }
    }
    while (attempts > 0) {
        if (openConnection()) return;
        --attempts;
        if (!reader) attempts = 0;
        if (attempts > 0) {
            std::cerr << "Permission denied, please try again." << std::endl;
            askPassword(*reader, *connectionInfo);
        }
    }
    fail("Can't initialize connection, permission denied.");
}

bool Node::attachLocal() {
    if (!isLocal) return false;
    accessPoint = localAccessPoint();
    eid = accessPoint->getRootEID();
    return true;
}

bool sameNode(const Node& a, const Node& b) { return (a.isLocal && b.isLocal) || a.address == b.address; }

KRLAccessPointPtr localAccessPoint() {
    if (theLocalAccessPoint) return theLocalAccessPoint;
    boost::shared_ptr<KRLConnectionInfo> info(new KRLConnectionInfo());
    info->setTransport(kKRLLocalTransport);
    info->setAddress(kKRLLocalAddress);
    Node pipe(info);
    // The local agent checks no credentials; were it to refuse them all the same, every caller would be left
    // without the access point it relies on.
    if (!pipe.openConnection()) fail("Can't initialize connection, permission denied.");
    theLocalAccessPoint = pipe.accessPoint;
    return theLocalAccessPoint;
}

bool localMasterIsValid() { return localAccessPoint()->getMasterEID().isValid(); }

KRLEnvPtr localEnvironment(const KRLEID& eid) {
    boost::intrusive_ptr<KRLEnvCache> cache = localAccessPoint()->getEnvCache();
    if (!cache) fail("Can't get local environment cache.");
    return cache->getEnvCopy(eid);
}

std::string localNodeName() {
    KRLEnvPtr env = localEnvironment(localAccessPoint()->getRootEID());
    if (!env) fail("Can't get environment for local node.");
    return env->toString();
}

bool isLocalAddress(const std::string& text) {
    KRLEnvPtr env = localEnvironment(localAccessPoint()->getRootEID());
    if (!env) fail("Can't get root environment.");
    if (text == env->toString()) return true;
    boost::shared_ptr<const KRLEnvConfig> config = env->getConfig();
    if (!config) return false;
    KRLOptionalProperty<std::string> name;
    if (config->getName(name) == KRL_OK && name.isSet && !name.value.empty() && text == name.value)
        return true;
    KRLOptionalProperty<std::vector<KRLIPAddress>> addresses;
    if (config->getAddresses(addresses) == KRL_OK && addresses.isSet) {
        for (const KRLIPAddress& address : addresses.value) {
            if (text == address.address) return true;
        }
    }
    return false;
}

KRLEID findInServerGroup(const KRLAccessPointPtr& accessPoint, const std::string& text) {
    KRLServerGroupAgent group(accessPoint->getRootEID(), accessPoint);
    KRLServerGroupListOptions options;
    options.type = "generic";
    std::set<KRLEID> members;
    if (group.getList(options, members) != 0) fail("KRLServerGroupAgent::getList failed");
    std::list<KRLEnvPtr> envs;
    if (group.getInfo(members, KRL_GROUP_INFO_ALL, envs) != 0) fail("KRLServerGroupAgent::getInfo failed");
    for (const KRLEnvPtr& env : envs) {
        if (text == env->toString()) return env->getEID();
        boost::shared_ptr<const KRLEnvConfig> config = env->getConfig();
        if (!config) continue;
        KRLOptionalProperty<std::string> hostname;
        if (config->getHostname(hostname) == KRL_OK && hostname.isSet && !hostname.value.empty() &&
            text == hostname.value) {
            return env->getEID();
        }
        KRLOptionalProperty<std::vector<KRLIPAddress>> addresses;
        if (config->getAddresses(addresses) == KRL_OK && addresses.isSet && !addresses.value.empty() &&
            text == addresses.value.front().address) {
            return env->getEID();
        }
    }
    return KRLEID();
}

boost::shared_ptr<KRLConnectionInfo> externalConnectionInfo(const std::string& peerAddress,
                                                            const KRLTransferScope& scope) {
    KRLAccessPointPtr local = localAccessPoint();
    std::string address;
    std::string fingerprint;
    if (getConfigAgentAccessAddress(local, peerAddress, address, &fingerprint) != 0)
        fail("can't get external IP address.");
    boost::shared_ptr<KRLConnectionInfo> info(new KRLConnectionInfo(address, "", ""));
    // The peer's agent checks this node's identity by it: the local agent told it over the trusted socket.
    info->setFingerprint(fingerprint);
    KRLAuthName credentials;
    KRLSystemAgent system(local->getRootEID(), local);
    boost::intrusive_ptr<DummyHandler> handler(new DummyHandler());
    system.async(handler, "")->generatePass(&credentials, local->getRootEID(), scope);
    {
        SignalHandler interrupt(handler.get());
        handler->waiter.wait(0);
    }
    if (handler->resultCode != 0)
        fail("Can't get credentials for external connection. " + handler->errorMessage);
    info->setAuthName(credentials);
    return info;
}

boost::shared_ptr<KRLConnectionInfo> connectionInfoFor(const std::string& peerAddress,
                                                       const KRLTransferScope& scope) {
    boost::shared_ptr<BackupServer> server = storageServer();
    if (server->isLocal && server->address != peerAddress) return externalConnectionInfo(peerAddress, scope);
    // A copy as plain connection information would lose the member and name the peer's own storage.
    KRLEID member = server->connectionInfo->getServerGroupMember();
    if (member.isValid()) return boost::shared_ptr<KRLConnectionInfo>(new KRLAgentConnectionInfo(member));
    return boost::shared_ptr<KRLConnectionInfo>(new KRLConnectionInfo(*server->connectionInfo));
}

boost::shared_ptr<BackupServer> storageServer() {
    if (!theStorageServer) theStorageServer.reset(new BackupServer(""));
    return theStorageServer;
}

void setStorageServer(const std::string& address) {
    if (theStorageServer && theStorageServer->address == address) return;
    theStorageServer.reset(new BackupServer(address));
    boost::shared_ptr<PasswordReader> reader(new PasswordReader());
    theStorageServer->connect(reader, 3);
}

boost::shared_ptr<Node> makeLocalNode() {
    boost::shared_ptr<Node> node(new Node(""));
    node->attachLocal();
    return node;
}

void finalizeOpenAccessPoints(const std::vector<boost::shared_ptr<Node>>& nodes) {
    auto finalizeRemote = [](const Node& node) {
        if (node.accessPoint && !node.isLocal && node.accessPoint != theLocalAccessPoint)
            node.accessPoint->finalize();
    };
    if (theStorageServer) finalizeRemote(*theStorageServer);
    for (const boost::shared_ptr<Node>& node : nodes) finalizeRemote(*node);
    if (theLocalAccessPoint) theLocalAccessPoint->finalize();
}
