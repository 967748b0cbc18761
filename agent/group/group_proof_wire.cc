/*
 * Copies a server group proof field by field between its in-memory struct and its protobuf
 * message; checking it is left to GroupTrust::verify.
 */
#include "agent/group/group_proof_wire.h"

namespace kragent {

void groupProofToWire(const GroupProof& proof, krl::wire::GroupProof* wire) {
    wire->set_time(proof.time);
    wire->set_nonce(proof.nonce);
    wire->set_mac(proof.mac);
}

GroupProof groupProofFromWire(const krl::wire::GroupProof& wire) {
    GroupProof proof;
    proof.time = wire.time();
    proof.nonce = wire.nonce();
    proof.mac = wire.mac();
    return proof;
}

}  // namespace kragent
