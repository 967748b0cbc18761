#ifndef AGENT_ACCESS_USER_FILE_H_
#define AGENT_ACCESS_USER_FILE_H_

#include <string>

#include "base/status.h"

namespace kragent {

// The users who may log in over TCP: one "login:hash" line each, the hash a salted slow one
// (crypto_pwhash_str), the file mode 0600. Read afresh for every check, so users added while the agent runs
// count at once. Any thread; needs sodium_init. A check costs as much for an unknown login as for a known
// one; callers take turns (PasswordChecks) so that checks can't take the machine's memory.
class UserFile {
public:
    enum class Check { kAccepted, kUnknownUser, kWrongPassword };

    explicit UserFile(std::string path);

    // Stores the password's hash for the login, replacing the one it had.
    base::Status add(const std::string& login, const std::string& password) const;
    // Checks the password of the login; the status fails only when the file can't be used.
    base::Status verify(const std::string& login, const std::string& password, Check* check) const;

private:
    std::string path_;
};

// A login may be stored and typed in a node address: valid UTF-8, printable, no blanks, no ':'.
bool isValidLogin(const std::string& login);

// The fewest characters a new password may have.
constexpr size_t kMinPasswordLength = 8;

// A password may be stored for a user: not blank, at least kMinPasswordLength characters. The refusal
// says why.
base::Status checkNewPassword(const std::string& password);

}  // namespace kragent

#endif  // AGENT_ACCESS_USER_FILE_H_
