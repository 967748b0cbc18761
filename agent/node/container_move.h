#ifndef AGENT_NODE_CONTAINER_MOVE_H_
#define AGENT_NODE_CONTAINER_MOVE_H_

#include <string>

#include "agent/node/container_claims.h"
#include "agent/node/eid_registry.h"
#include "agent/node/node_layout.h"
#include "base/status.h"

namespace kragent {

// Gives the container `eid` the container ID `veid` (decimal text, from 2 up): its folder
// containers/<old> becomes containers/<veid>, the VEID of its ve.conf (when it has one) says so, and its EID
// stays. Refused when another container has that ID. Any thread.
//
// A crash at any point leaves the container whole under one of the two IDs with its EID:
// 1. the EID is bound to the new CTID as well as the old one;
// 2. the new ve.conf is written beside the old one as ve.conf.moving;
// 3. the folder is renamed (rename(2), the commit point);
// 4. ve.conf.moving replaces ve.conf;
// 5. the old CTID is unbound.
// recoverContainerMoves, at the agent's start, finishes step 4 or undoes step 2, and step 1's extra binding
// goes with EidRegistry::dropStaleAliases.
base::Status moveContainer(const NodeLayout& layout, EidRegistry& eids, ContainerClaims& claims,
                           const std::string& eid, const std::string& veid);

// Finishes or undoes what a move that stopped between its steps 2 and 4 left in the containers' folders, and
// drops the stale EID binding. Called at the agent's start, before any request.
base::Status recoverContainerMoves(const NodeLayout& layout, EidRegistry& eids);

}  // namespace kragent

#endif  // AGENT_NODE_CONTAINER_MOVE_H_
