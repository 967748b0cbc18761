#ifndef WIN_KRARESTORE_RESTORE_ERRORS_H_
#define WIN_KRARESTORE_RESTORE_ERRORS_H_

#include <stdexcept>
#include <string>

// The exceptions of krarestore; main turns each into a message and an exit status.
namespace DIDodezur {

// The exit status of a command that did not do all it was asked, in part or in whole.
constexpr int kCommandFailedStatus = 2;

// A command failed; what() is the message for the user.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The command line cannot be run: main answers with the usage text.
class UsageException : public std::runtime_error {
public:
    UsageException() : std::runtime_error("") {}
};

}  // namespace DIDodezur

#endif  // WIN_KRARESTORE_RESTORE_ERRORS_H_
