/*
 * Answers questions about the local node through one shared access point, which localAccessPoint
 * opens on first need and keeps. The environment lookups go through that access point's cache.
 * externalConnectionInfo combines an address and fingerprint with credentials generated by the
 * local agent, waiting for that request before it uses the result.
 */
#include "common/local_agent.h"

#include <boost/intrusive_ptr.hpp>
#include <vector>

#include "common/dummy_handler.h"
#include "common/node.h"
#include "common/process_exit.h"
#include "common/signal_handler.h"
#include "krl/krl_agents.h"

namespace {

// Null until an open succeeds. A failed attempt throws before the assignment, so the next call
// tries again.
KRLAccessPointPtr theLocalAccessPoint;

[[noreturn]] void fail(const std::string& line) { throw ProcessExit(line, 1); }

}  // namespace

KRLAccessPointPtr localAccessPoint() {
    if (theLocalAccessPoint) return theLocalAccessPoint;
    boost::shared_ptr<KRLConnectionInfo> info(new KRLConnectionInfo());
    info->setTransport(kKRLLocalTransport);
    info->setAddress(kKRLLocalAddress);
    // Built from connection information, not from text: the text constructor calls
    // localAccessPoint for a local node and would recurse without end.
    Node pipe(info);
    // The local agent checks no credentials; were it to refuse them all the same, every caller would be left
    // without the access point it relies on.
    if (!pipe.openConnection()) fail("Can't initialize connection, permission denied.");
    theLocalAccessPoint = pipe.accessPoint;
    return theLocalAccessPoint;
}

bool localMasterIsValid() { return localAccessPoint()->getMasterEID().isValid(); }

KRLEnvPtr localEnvironment(const KRLEID& eid) {
    // The cache itself may be missing, which is fatal; an unknown eid is not, and callers test the
    // returned pointer.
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
    // Without a configuration only the identifying text can match, so the answer is no rather than
    // a failure.
    if (!config) return false;
    KRLOptionalProperty<std::string> name;
    if (config->getName(name) == KRL_OK && name.isSet && !name.value.empty() && text == name.value)
        return true;
    KRLOptionalProperty<std::vector<KRLIPAddress>> addresses;
    if (config->getAddresses(addresses) == KRL_OK && addresses.isSet) {
        // Each configured address counts, not just the first as in findInServerGroup.
        for (const KRLIPAddress& address : addresses.value) {
            if (text == address.address) return true;
        }
    }
    return false;
}

KRLAccessPointPtr openedLocalAccessPoint() { return theLocalAccessPoint; }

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
    // The request is addressed to the local root and writes its answer through the pointer to
    // credentials, which may be read only after the wait and the check of resultCode.
    KRLSystemAgent system(local->getRootEID(), local);
    boost::intrusive_ptr<DummyHandler> handler(new DummyHandler());
    system.async(handler, "")->generatePass(&credentials, local->getRootEID(), scope);
    {
        // Lives just as long as the wait, so an interrupt is directed at this request only while
        // it is pending.
        SignalHandler interrupt(handler.get());
        handler->waiter.wait(0);
    }
    if (handler->resultCode != 0)
        fail("Can't get credentials for external connection. " + handler->errorMessage);
    info->setAuthName(credentials);
    return info;
}
