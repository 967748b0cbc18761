/*
 * Keeps a server group's shared key and makes and checks the MACs that prove possession of it. The
 * agent logging in signs a proof from its clock and a fresh nonce; the receiver verifies it and
 * answers with an endorsement over that nonce and its certificate's fingerprint, which the first
 * agent checks in turn. Both kinds of MAC use the same key but start with different context
 * strings. The key doesn't change after loading, so only the map of seen nonces needs the mutex.
 */
#include "agent/group/group_trust.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/file_util.h"
#include "util/secret.h"

namespace kragent {

using base::ErrorCode;
using base::readFile;
using base::Status;
using base::systemError;
using base::writeFileAtomically;

namespace {

// How far the signer's clock may be from the receiver's. Members keep their clocks in step; the window
// bounds how long a seen nonce must be remembered.
constexpr int64_t kWindowSeconds = 60;
constexpr size_t kNonceBytes = 16;
// Keeps a proof from meaning anything in another protocol that uses the same key.
constexpr char kContext[] = "kragent server group login v1";
// Differs from kContext so that an endorsement can never pass as a login proof, or the reverse.
constexpr char kEndorsementContext[] = "kragent server group endorsement v1";

}  // namespace

Status GroupTrust::create(const std::string& path) {
    struct stat info;
    // lstat doesn't follow links, so even a symbolic link that points nowhere counts as existing.
    if (::lstat(path.c_str(), &info) == 0) {
        return Status::error(ErrorCode::kInvalidArgument,
                             path + " already exists; the group's members must keep the key they share");
    }
    std::string raw(crypto_auth_KEYBYTES, '\0');
    crypto_auth_keygen(reinterpret_cast<unsigned char*>(&raw[0]));
    Status status = writeFileAtomically(path, raw, 0600);
    wipeSecret(raw);
    return status;
}

Status GroupTrust::load(const std::string& path, std::unique_ptr<GroupTrust>* trust) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return systemError("can't read the server group key " + path);
    // Any permission bit for group or others refuses the file: 0600 & 077 is 0, while 0640 & 077
    // leaves 040.
    if ((info.st_mode & 077) != 0) {
        return Status::error(ErrorCode::kInvalidArgument,
                             path + ": the server group key must be readable by its owner only (mode 0600)");
    }
    std::string raw;
    Status status = readFile(path, &raw);
    if (!status.ok()) return status;
    // A wrong size only sets the status. Returning here would skip the wipe of the bytes already
    // read.
    if (raw.size() != crypto_auth_KEYBYTES) {
        status = Status::error(ErrorCode::kInvalidArgument, path + ": not a server group key");
    }
    std::unique_ptr<GroupTrust> made(new GroupTrust());
    if (status.ok()) std::copy(raw.begin(), raw.end(), made->key_);
    wipeSecret(raw);
    if (status.ok()) *trust = std::move(made);
    return status;
}

GroupTrust::~GroupTrust() { wipeSecret(key_, sizeof key_); }

// Uses the wall clock because the value is compared with another machine's; a steady clock has no
// common starting point.
int64_t GroupTrust::now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string GroupTrust::mac(int64_t time, const std::string& nonce) const {
    std::string message(kContext, sizeof kContext);  // with its terminating zero as a separator
    // Appends the time as eight bytes, highest first, so both sides build the same message
    // whatever their byte order. A time of 258 gives six zero bytes, then 1 and 2. The fixed width
    // also fixes where the nonce starts.
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<char>((static_cast<uint64_t>(time) >> shift) & 0xff));
    }
    message += nonce;
    std::string tag(crypto_auth_BYTES, '\0');
    crypto_auth(reinterpret_cast<unsigned char*>(&tag[0]),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), key_);
    return tag;
}

std::string GroupTrust::endorse(const std::string& nonce, const std::string& fingerprint) const {
    std::string message(kEndorsementContext, sizeof kEndorsementContext);  // its zero separates the parts
    message += nonce;
    message.push_back('\0');
    message += fingerprint;
    std::string tag(crypto_auth_BYTES, '\0');
    crypto_auth(reinterpret_cast<unsigned char*>(&tag[0]),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), key_);
    return tag;
}

bool GroupTrust::endorses(const std::string& endorsement, const std::string& nonce,
                          const std::string& fingerprint) const {
    std::string expected = endorse(nonce, fingerprint);
    // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
    // sides. It takes the same time wherever they differ, so timing doesn't reveal how much of a
    // guess was right.
    return endorsement.size() == expected.size() &&
           sodium_memcmp(expected.data(), endorsement.data(), expected.size()) == 0;
}

void GroupTrust::sign(int64_t time, GroupProof* proof) const {
    std::string nonce(kNonceBytes, '\0');
    randombytes_buf(&nonce[0], nonce.size());
    proof->time = time;
    proof->mac = mac(time, nonce);
    proof->nonce = std::move(nonce);
}

// The checks run from form to key, time and reuse, and the first that fails names the result. With
// now at 1000, proofs dated 940 to 1060 pass the time check, both ends included.
GroupTrust::Check GroupTrust::verify(const GroupProof& proof, int64_t now) {
    if (proof.nonce.size() != kNonceBytes || proof.mac.size() != crypto_auth_BYTES) return Check::kMalformed;
    std::string expected = mac(proof.time, proof.nonce);
    if (sodium_memcmp(expected.data(), proof.mac.data(), expected.size()) != 0) return Check::kWrongKey;
    // Checked only after the MAC, so that a forged time can't fill the memory of seen nonces.
    if (proof.time < now - kWindowSeconds || proof.time > now + kWindowSeconds) return Check::kStale;
    std::lock_guard<std::mutex> lock(mutex_);
    forgetStale(now);
    // emplace looks up and records the nonce in one step under the lock, so of two concurrent
    // copies of a proof just one is accepted.
    if (!seen_.emplace(proof.nonce, proof.time).second) return Check::kReplayed;
    return Check::kAccepted;
}

void GroupTrust::forgetStale(int64_t now) {
    for (auto it = seen_.begin(); it != seen_.end();) {
        // Uses the same lower bound as verify: an entry goes only when its proof would be refused
        // as stale anyway. A proof dated 60 seconds ahead is therefore remembered for about 120
        // seconds. The caller must hold mutex_.
        it = it->second < now - kWindowSeconds ? seen_.erase(it) : std::next(it);
    }
}

const char* GroupTrust::describe(Check check) {
    switch (check) {
        case Check::kAccepted:
            return "accepted";
        case Check::kMalformed:
            return "a malformed server group proof";
        case Check::kWrongKey:
            return "a server group proof made with another key";
        case Check::kStale:
            return "a server group proof outside the time window";
        case Check::kReplayed:
            return "a server group proof used before";
    }
    return "an unknown server group proof";
}

}  // namespace kragent
