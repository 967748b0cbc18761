#ifndef BASE_STATUS_H_
#define BASE_STATUS_H_

#include <string>
#include <utility>

namespace base {

// Kinds of error inside the agent. Where a status becomes a request's error on the wire, each kind is
// mapped to the wire protocol's code.
enum class ErrorCode {
    kFailed,
    kUnknownOperation,
    kInvalidArgument,
    kNotFound,
    kCancelled,
    kBusy,
    kDenied,
};

// The outcome of an operation: success, or an error code with its message. Travels to the client as the
// request's Error event; never thrown.
class Status {
public:
    Status() = default;
    static Status error(ErrorCode code, std::string message) { return Status(code, std::move(message)); }

    bool ok() const { return ok_; }
    // The error's code; meaningful only when !ok().
    ErrorCode code() const { return code_; }
    bool is(ErrorCode code) const { return !ok_ && code_ == code; }
    const std::string& message() const { return message_; }

private:
    Status(ErrorCode code, std::string message) : ok_(false), code_(code), message_(std::move(message)) {}

    bool ok_ = true;
    ErrorCode code_ = ErrorCode::kFailed;
    std::string message_;
};

// The error text of the last failed system call, prefixed with what was being done.
Status systemError(const std::string& what);

}  // namespace base

#endif  // BASE_STATUS_H_
