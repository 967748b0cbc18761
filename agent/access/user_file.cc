#include "agent/access/user_file.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/base/file_util.h"
#include "agent/base/utf8_repair.h"

namespace kragent {
namespace {

// A check of a slow hash takes 64 MiB for about 140 ms. Checks take turns, a few at a time, so that a crowd
// of logins for a known user can't take the machine's memory.
constexpr int kChecksAtOnce = 2;
std::mutex turnMutex;
std::condition_variable turnFreed;
int checksRunning = 0;  // guarded by turnMutex

// Holds one turn while it lives.
class HashTurn {
public:
    HashTurn() {
        std::unique_lock<std::mutex> lock(turnMutex);
        turnFreed.wait(lock, [] { return checksRunning < kChecksAtOnce; });
        ++checksRunning;
    }
    ~HashTurn() {
        {
            std::lock_guard<std::mutex> lock(turnMutex);
            --checksRunning;
        }
        turnFreed.notify_one();
    }
    HashTurn(const HashTurn&) = delete;
    HashTurn& operator=(const HashTurn&) = delete;
};

struct Entry {
    std::string login;
    std::string hash;
};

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
    for (const Entry& entry : entries) {
        bool same = entry.login == login;
        text += entry.login + ":" + (same ? std::string(hash) : entry.hash) + "\n";
        replaced = replaced || same;
    }
    if (!replaced) text += login + ":" + hash + "\n";
    return writeFileAtomically(path_, text, 0600);
}

Status UserFile::verify(const std::string& login, const std::string& password, Check* check) const {
    std::vector<Entry> entries;
    Status status = readEntries(path_, &entries);
    if (!status.ok()) return status;
    *check = Check::kUnknownUser;
    for (const Entry& entry : entries) {
        if (entry.login != login) continue;
        HashTurn turn;
        bool match = crypto_pwhash_str_verify(entry.hash.c_str(), password.data(), password.size()) == 0;
        *check = match ? Check::kAccepted : Check::kWrongPassword;
        break;
    }
    return Status();
}

Status checkNewPassword(const std::string& password) {
    size_t characters = 0;
    bool blank = true;
    for (char c : password) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u & 0xc0) != 0x80) ++characters;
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
    if (login.empty() || login.size() > 256) return false;
    // Logins travel as protocol text, which must be UTF-8: any other could be stored but never log in.
    std::string checked = login;
    if (repairUtf8(&checked)) return false;
    for (char c : login) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f || c == ':') return false;
    }
    return true;
}

}  // namespace kragent
