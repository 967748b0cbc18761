#ifndef AGENT_GROUP_GROUP_PROOF_WIRE_H_
#define AGENT_GROUP_GROUP_PROOF_WIRE_H_

#include "agent/group/group_trust.h"
#include "krl.pb.h"

namespace kragent {

// A group proof as it travels between the members of a server group.
void groupProofToWire(const GroupProof& proof, krl::wire::GroupProof* wire);
GroupProof groupProofFromWire(const krl::wire::GroupProof& wire);

}  // namespace kragent

#endif  // AGENT_GROUP_GROUP_PROOF_WIRE_H_
