/*
 * Keeps logins and password hashes in a text file with one login:hash pair a line. Each call of
 * add or verify reads the file anew and nothing is cached, so a change to it counts from the next
 * call. add rewrites the whole file through writeFileAtomically; verify reports its finding in
 * `check` and keeps the returned status for a file that can't be read. isValidLogin guards what
 * add writes, while checkNewPassword is a separate test that add doesn't call.
 */
#include "agent/access/user_file.h"

#include <sodium.h>

#include <utility>
#include <vector>

#include "base/file_util.h"
#include "base/utf8_repair.h"

namespace kragent {

using base::ErrorCode;
using base::readFieldPairs;
using base::repairUtf8;
using base::Status;
using base::writeFileAtomically;

namespace {

// Checked in place of an unknown login's hash, so that an unknown login takes as long as a known one and
// logins can't be told apart by the time a refusal takes. Made by crypto_pwhash_str with the limits `add`
// uses, from a password nobody kept.
constexpr char kDummyHash[] =
    "$argon2id$v=19$m=65536,t=2,p=1$hyYJiF4yY+ETq+qbnbUORw$nnQarbiatrjHkwRS4Lxi4nt/DtQC/6NF2OMMuHgNh44";

struct Entry {
    std::string login;
    std::string hash;
};

// On failure `entries` is left as it was.
Status readEntries(const std::string& path, std::vector<Entry>* entries) {
    std::vector<std::pair<std::string, std::string>> pairs;
    Status status = readFieldPairs(path, ':', "login:hash", &pairs);
    if (!status.ok()) return status;
    entries->clear();
    for (auto& pair : pairs) entries->push_back({std::move(pair.first), std::move(pair.second)});
    return Status();
}

}  // namespace

UserFile::UserFile(std::string path) : path_(std::move(path)) {}

Status UserFile::add(const std::string& login, const std::string& password) const {
    if (!isValidLogin(login)) return Status::error(ErrorCode::kInvalidArgument, "invalid login: " + login);
    // The hash text holds its own salt and cost limits, so verifying needs nothing else stored.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return Status::error(ErrorCode::kFailed, "not enough memory to hash the password");
    }
    std::vector<Entry> entries;
    Status status = readEntries(path_, &entries);
    if (!status.ok()) return status;
    std::string text;
    bool replaced = false;
    // Lines keep their order, and every line with this login gets the new hash, duplicates
    // included.
    for (const Entry& entry : entries) {
        bool same = entry.login == login;
        text += entry.login + ":" + (same ? std::string(hash) : entry.hash) + "\n";
        replaced = replaced || same;
    }
    if (!replaced) text += login + ":" + hash + "\n";
    return writeFileAtomically(path_, text, 0600);
}

// An OK status doesn't mean that the password was right; the caller must look at `check`, which is
// set only when the file could be read.
Status UserFile::verify(const std::string& login, const std::string& password, Check* check) const {
    std::vector<Entry> entries;
    Status status = readEntries(path_, &entries);
    if (!status.ok()) return status;
    const Entry* found = nullptr;
    for (const Entry& entry : entries) {
        // The first line with the login counts, should there be several.
        if (found == nullptr && entry.login == login) found = &entry;
    }
    const char* hash = found != nullptr ? found->hash.c_str() : kDummyHash;
    // Runs for an unknown login too; its result is then ignored, so even a match with the dummy
    // hash can't log anyone in.
    bool match = crypto_pwhash_str_verify(hash, password.data(), password.size()) == 0;
    *check = found == nullptr ? Check::kUnknownUser : match ? Check::kAccepted : Check::kWrongPassword;
    return Status();
}

Status checkNewPassword(const std::string& password) {
    size_t characters = 0;
    bool blank = true;
    for (char c : password) {
        unsigned char u = static_cast<unsigned char>(c);
        // Counts each byte that isn't a UTF-8 continuation byte (10xxxxxx), so characters are
        // counted rather than bytes: an e with an acute accent, c3 a9, counts once.
        if ((u & 0xc0) != 0x80) ++characters;
        // Control characters count as blanks here, and an empty password is refused as blank as
        // well.
        if (u > ' ') blank = false;
    }
    if (blank) return Status::error(ErrorCode::kInvalidArgument, "a password of blanks only is refused");
    if (characters < kMinPasswordLength) {
        return Status::error(
            ErrorCode::kInvalidArgument,
            "the password is too short: use at least " + std::to_string(kMinPasswordLength) + " characters");
    }
    return Status();
}

bool isValidLogin(const std::string& login) {
    // The limit is in bytes, not characters.
    if (login.empty() || login.size() > 256) return false;
    // Logins travel as protocol text, which must be UTF-8: any other could be stored but never log in.
    std::string checked = login;
    if (repairUtf8(&checked)) return false;
    for (char c : login) {
        unsigned char u = static_cast<unsigned char>(c);
        // A colon would end the login too early when the file is read back, and a line break would
        // split its line. The unsigned value matters: where char is signed, bytes from 0x80 up
        // would be negative and non-ASCII logins refused.
        if (u <= ' ' || u == 0x7f || c == ':') return false;
    }
    return true;
}

}  // namespace kragent
