#ifndef KRL_OUTCOME_H_
#define KRL_OUTCOME_H_

#include <cstdint>
#include <string>

#include "krl/krl_request_handler.h"

// The texts of the library's own outcomes, as the handlers' default reactions report them.
extern const char kTimeoutMessage[];     // "request timed out"
extern const char kCancelMessage[];      // "request cancelled"
extern const char kBrokenMessage[];      // "request broken"
extern const char kDisconnectMessage[];  // "connection to kragent was lost"

// How one request ended, with the code that sync and blocking calls return (0 for success) and the
// message that an error carries.
struct CallOutcome {
    enum class Kind { kSuccess, kError, kTimeout, kCancel, kBroken, kDisconnect };

    static CallOutcome success() { return {Kind::kSuccess, 0, ""}; }
    // An error for handleError: an agent's (its code mapped by errorCodeFromWire) or the library's own.
    static CallOutcome error(int32_t code, std::string message) {
        return {Kind::kError, code, std::move(message)};
    }
    static CallOutcome timeout() { return {Kind::kTimeout, KRL_ERR_TIMEOUT, kTimeoutMessage}; }
    static CallOutcome cancelled() { return {Kind::kCancel, KRL_ERR_CANCELLED, kCancelMessage}; }
    static CallOutcome broken() { return {Kind::kBroken, KRL_ERR_BROKEN, kBrokenMessage}; }
    static CallOutcome disconnected() {
        return {Kind::kDisconnect, KRL_ERR_DISCONNECTED, kDisconnectMessage};
    }

    bool ok() const { return kind == Kind::kSuccess; }
    // Calls the handler operation that reports this outcome (handleSuccess, handleError, handleTimeout...).
    void deliverTo(KRLRequestHandlerPrototype& handler) const;
    // A short description for the library's diagnostics.
    std::string describe() const;

    Kind kind;
    int32_t code;
    std::string message;
};

#endif  // KRL_OUTCOME_H_
