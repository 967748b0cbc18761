/*
 * Resolves a node given as text and opens the access point through which it is reached.
 * Construction decides whether the node is local; connect then uses the shared local access point,
 * the server group of the local agent or a direct connection, in that order. openConnection makes
 * one direct attempt, and connect repeats it with newly typed passwords while the peer refuses
 * them. Other failures end in ProcessExit.
 */
#include "common/node.h"

#include <boost/intrusive_ptr.hpp>
#include <iostream>
#include <list>
#include <set>

#include "common/connection_init_handler.h"
#include "common/local_agent.h"
#include "common/password_reader.h"
#include "common/process_exit.h"
#include "common/signal_handler.h"
#include "krl/krl_agents.h"

namespace {

constexpr char kCancelledByUser[] = "Can't initialize connection, cancelled by user.";

[[noreturn]] void fail(const std::string& line) { throw ProcessExit(line, 1); }

bool isLoopbackName(const std::string& address) {
    return address == "localhost" || address == "127.0.0.1" || address == "::1";
}

bool isLocalEndpoint(const KRLConnectionInfo& info) { return info.getAddress() == kKRLLocalAddress; }

// Fills in the access point and eid at once, so a node made from text that proves local is usable
// without connect.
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

// Splits at the last '@' and then at the first ':', so admin:p:1@host gives login admin, password
// p:1 and address host. @host, :pw@host and admin@ are refused, while :@host passes with an empty
// login and password. After a refusal info may be partly filled.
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
    // isLocalAddress asks the local agent, so naming a remote node also needs that agent to be
    // running. The loopback names are tested first because they need no question.
    if (!isLoopbackName(address) && !isLocalAddress(address)) {
        connectionInfo.reset(
            new KRLConnectionInfo(address, parsed.getLogin(), parsed.getPassword(), KRLRealm::systemRealmID));
        return;
    }
    // A login or password typed for a local node is dropped here, as the local connection doesn't
    // use them.
    becomeLocal(*this);
}

Node::Node(const boost::shared_ptr<KRLConnectionInfo>& info)
    : connectionInfo(info), isLocal(isLocalEndpoint(*info)) {}

// Makes a single attempt and returns false only when the peer refused the password or credentials,
// so that connect may ask again. Each other failure throws. The access point is dropped on all
// failures after its creation, and eid is set only on success.
bool Node::openConnection() {
    accessPoint = KRLAccessPointPrototype::createInstance(nullptr, nullptr);
    if (!accessPoint) fail("Can't create instance of the KRLAccessPoint");
    // Declared before the handler, which keeps a bare pointer to it, and used until the library
    // reports the end of the attempt.
    KRLWaiter waiter;
    boost::intrusive_ptr<ConnectionInitHandler> handler(new ConnectionInitHandler(&waiter));
    {
        // In place before the attempt starts: an interrupt while it runs cancels it instead of ending the
        // process.
        SignalHandler interrupt(handler.get());
        int32_t started = accessPoint->initialize(connectionInfo, handler, KRL_INIT_CONSOLE_FLAGS);
        // A local attempt that doesn't start is reported at once, without entering the wait.
        if (isLocalEndpoint(*connectionInfo) && started != 0) {
            accessPoint.reset();
            fail("Can't initialize local connection, possible kragent does not running.");
        }
        waiter.wait(0);
    }
    int32_t result = handler->result;
    if (result < 0) {
        accessPoint.reset();
        // The refusal is recognised by the message text, not by the code; a message worded
        // otherwise ends the connection for good instead of leading to a new prompt.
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
    // A finished attempt is not enough: requests are addressed to the root EID, so an access point
    // without a valid one is given up.
    if (!root.isValid()) {
        accessPoint.reset();
        fail("Can't initialize connection, root EID is invalid.");
    }
    eid = root;
    return true;
}

// Leaves accessPoint and eid set, or throws. Without a reader there is one attempt and no prompt;
// with attempts at 0 or below and no earlier way to reach the node, it fails without trying.
void Node::connect(const boost::shared_ptr<PasswordReader>& reader, int attempts) {
    // Cleared first so that nothing from an earlier connection remains if this one throws.
    eid = KRLEID();
    accessPoint.reset();
    if (isLocal) {
        accessPoint = localAccessPoint();
        eid = accessPoint->getRootEID();
        return;
    }
    // A member of the local agent's own server group is reached through the local access point,
    // with eid naming the member. This comes before the prompts, so no login or password is asked
    // for.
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
            // Counts the prompt just shown as one of the attempts. With attempts at 3 there are
            // two prompts at most either way: two tries when no password was given, three when one
            // was. A single attempt is left untouched, or the typed password would never be sent.
            if (attempts > 1) --attempts;
        }
    }
    while (attempts > 0) {
        if (openConnection()) return;
        --attempts;
        // Without a reader the same password would only be refused again; this also keeps the null
        // reader from being used below.
        if (!reader) attempts = 0;
        if (attempts > 0) {
            std::cerr << "Permission denied, please try again." << std::endl;
            askPassword(*reader, *connectionInfo);
        }
    }
    fail("Can't initialize connection, permission denied.");
}

// A remote node is left unchanged and gives false; the caller then has to use connect.
bool Node::attachLocal() {
    if (!isLocal) return false;
    accessPoint = localAccessPoint();
    eid = accessPoint->getRootEID();
    return true;
}

// Two local nodes are equal whatever their addresses. Otherwise the texts are compared, so two
// different names of one host count as different nodes.
bool sameNode(const Node& a, const Node& b) { return (a.isLocal && b.isLocal) || a.address == b.address; }

// Returns the first member whose identifying text, hostname or first address equals text exactly,
// and an invalid EID when none does, which callers must test. A failed query throws instead, so it
// can't be mistaken for no match.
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
        // A member without a configuration could be matched by its identifying text only, so the
        // search goes on with the next one.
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

boost::shared_ptr<Node> makeLocalNode() {
    // Empty text selects the constructor's local branch, so attachLocal can't return false here.
    boost::shared_ptr<Node> node(new Node(""));
    node->attachLocal();
    return node;
}
