#ifndef AGENT_BASE_STATUS_H_
#define AGENT_BASE_STATUS_H_

#include <string>
#include <utility>

namespace kragent {

// Codes of the errors the agent reports; a client takes any non-zero code as failure.
enum class ErrorCode : int {
    kFailed = -1,
    kUnknownOperation = -2,
    kInvalidArgument = -3,
    kNotFound = -4,
    kCancelled = -5,
    kBusy = -6,
    kDenied = -7,
};

// The outcome of an operation: success, or an error code with its message. Travels to the client as the
// request's Error event; never thrown.
class Status {
public:
    Status() = default;
    static Status error(ErrorCode code, std::string message) { return Status(code, std::move(message)); }

    bool ok() const { return code_ == 0; }
    int code() const { return code_; }
    bool is(ErrorCode code) const { return code_ == static_cast<int>(code); }
    const std::string& message() const { return message_; }

private:
    Status(ErrorCode code, std::string message)
        : code_(static_cast<int>(code)), message_(std::move(message)) {}

    int code_ = 0;
    std::string message_;
};

// The error text of the last failed system call, prefixed with what was being done.
Status systemError(const std::string& what);

}  // namespace kragent

#endif  // AGENT_BASE_STATUS_H_
