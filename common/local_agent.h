#ifndef COMMON_LOCAL_AGENT_H_
#define COMMON_LOCAL_AGENT_H_

#include <string>

#include "krl/krl_access_point.h"
#include "krl/krl_connection_info.h"
#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "krl/krl_transfer_scope.h"

// The process's one connection to the local agent, and what the tools ask of it about the local node. Every
// failure throws ProcessExit with one line and status 1, as common/node.h does. Main thread only.

// The one access point to the local agent, opened on first use.
KRLAccessPointPtr localAccessPoint();
// The local agent belongs to a server group with a master.
bool localMasterIsValid();
// A copy of a local environment; empty when the local agent does not know it.
KRLEnvPtr localEnvironment(const KRLEID& eid);
// The local node's own identifying text.
std::string localNodeName();
// The text names the local node: its identifying text, its configured name or one of its addresses.
bool isLocalAddress(const std::string& text);
// The local access point when it was opened; null otherwise (nothing is opened).
KRLAccessPointPtr openedLocalAccessPoint();
// Connection information with one-time credentials under which the peer's agent reaches the local agent for
// the one transfer `scope` names.
boost::shared_ptr<KRLConnectionInfo> externalConnectionInfo(const std::string& peerAddress,
                                                            const KRLTransferScope& scope);

#endif  // COMMON_LOCAL_AGENT_H_
