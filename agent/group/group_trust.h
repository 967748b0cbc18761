#ifndef AGENT_GROUP_GROUP_TRUST_H_
#define AGENT_GROUP_GROUP_TRUST_H_

#include <sodium.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/status.h"

namespace kragent {

// What a member's agent logs in with: a MAC, with the group's key, over the signer's clock and a nonce.
struct GroupProof {
    int64_t time = 0;  // Unix seconds
    std::string nonce;
    std::string mac;
};

// The trust between the agents of one server group: a secret key that every member keeps in the same file
// (DIR/group.key, mode 0600). A member's agent logs in to another with a proof made with the key, never
// with the key itself or a user's credentials. A proof holds the signer's clock and a random nonce under
// a MAC; the receiver takes it only within a short window of its own clock, and only once. Thread-safe.
class GroupTrust {
public:
    enum class Check { kAccepted, kMalformed, kWrongKey, kStale, kReplayed };

    // Makes a new key file; refuses to replace one that exists, which would cut the node off its group.
    static base::Status create(const std::string& path);
    // Reads the key file; fails when it is missing, not a key, or readable by others than its owner.
    static base::Status load(const std::string& path, std::unique_ptr<GroupTrust>* trust);
    ~GroupTrust();
    GroupTrust(const GroupTrust&) = delete;
    GroupTrust& operator=(const GroupTrust&) = delete;

    // A new proof dated `time` (Unix seconds).
    void sign(int64_t time, GroupProof* proof) const;
    // Checks a proof against the receiver's clock `now` (Unix seconds); an accepted one is used up.
    Check verify(const GroupProof& proof, int64_t now);

    // A member's answer to an accepted proof: a MAC over the proof's nonce and the fingerprint of the
    // certificate the member presents. The agent that logged in checks it with endorses, so that it knows
    // the peer behind that certificate holds the group's key too.
    std::string endorse(const std::string& nonce, const std::string& fingerprint) const;
    bool endorses(const std::string& endorsement, const std::string& nonce,
                  const std::string& fingerprint) const;

    // Why a proof was refused, for the log.
    static const char* describe(Check check);
    // The clock both sides use for proofs.
    static int64_t now();

private:
    GroupTrust() = default;
    std::string mac(int64_t time, const std::string& nonce) const;
    void forgetStale(int64_t now);

    unsigned char key_[crypto_auth_KEYBYTES];
    std::mutex mutex_;
    std::map<std::string, int64_t> seen_;  // nonce -> time of each accepted proof still in the window
};

}  // namespace kragent

#endif  // AGENT_GROUP_GROUP_TRUST_H_
