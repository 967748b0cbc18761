#ifndef KRL_KRL_ACCESS_POINT_H_
#define KRL_KRL_ACCESS_POINT_H_

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "krl/krl_connection_info.h"
#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "krl/krl_ref_counter.h"
#include "krl/krl_request_handler.h"

// Verbosity of the library's own diagnostics; 1 or less keeps them (and the transport's) silent.
extern int debug_level;

// The flags the console tools give initialize; this library's transport needs none of them.
constexpr uint32_t KRL_INIT_CONSOLE_FLAGS = 0x600000AB;

// An access prototype selects a kind of access point; the library has one kind, the empty prototype.
class KRLAccessPrototype : public virtual KRLRefCounter {};

// One connection to an agent: opened by initialize, used by every functionality agent built from it,
// closed by finalize. Thread-safe after initialize has delivered its outcome.
class KRLAccessPointPrototype : public virtual KRLRefCounter {
public:
    // A new, unconnected access point; null when the library cannot make one.
    static boost::intrusive_ptr<KRLAccessPointPrototype> createInstance(
        const boost::intrusive_ptr<KRLAccessPrototype>& prototype,
        const boost::intrusive_ptr<KRLEnvCache>& cache);

    // Starts connecting and logging in; the outcome reaches the handler (success or an error whose message
    // contains "invalid password" or "invalid credentials" for refused credentials), then handleFinish.
    // Returns non-zero, without calling the handler, when the local agent's endpoint cannot be reached at
    // all. Any other attempt that cannot start returns non-zero too, but only after the handler has seen the
    // error and the finish, so that a wait for the finish never blocks.
    virtual int32_t initialize(const boost::shared_ptr<KRLConnectionInfo>& info,
                               const boost::intrusive_ptr<KRLRequestHandlerPrototype>& handler,
                               uint32_t flags) = 0;

    // The environments read when the connection was made; null before.
    virtual boost::intrusive_ptr<KRLEnvCache> getEnvCache() const = 0;
    // The master of the agent's server group; invalid when the agent belongs to none.
    virtual KRLEID getMasterEID() const = 0;
    // The agent's root environment (its node); invalid before the connection is made.
    virtual KRLEID getRootEID() const = 0;
    // Closes the connection; requests still running end as disconnected.
    virtual void finalize() = 0;
};

using KRLAccessPointPtr = boost::intrusive_ptr<KRLAccessPointPrototype>;

// Asks the agent behind the access point for the address under which the peer node named by peerAddress
// reaches it, and the fingerprint of the certificate it presents there when fingerprint is given. Returns 0
// and fills address on success.
int32_t getConfigAgentAccessAddress(const KRLAccessPointPtr& accessPoint, const std::string& peerAddress,
                                    std::string& address, std::string* fingerprint = nullptr);

#endif  // KRL_KRL_ACCESS_POINT_H_
