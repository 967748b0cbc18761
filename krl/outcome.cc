/*
 * Turns the recorded end of a request into the one matching handler call, and into a line for the
 * log. The kind alone selects the handler operation; only an error passes its code and message on.
 */
#include "krl/outcome.h"

const char kTimeoutMessage[] = "request timed out";
const char kCancelMessage[] = "request cancelled";
const char kBrokenMessage[] = "request broken";
const char kDisconnectMessage[] = "connection to kragent was lost";

void CallOutcome::deliverTo(KRLRequestHandlerPrototype& handler) const {
    switch (kind) {
        case Kind::kSuccess:
            handler.handleSuccess();
            break;
        case Kind::kError: {
            KRLRequestErrorData data;
            data.code = code;
            data.message = message;
            handler.handleError(data);
            break;
        }
        case Kind::kTimeout:
            handler.handleTimeout();
            break;
        case Kind::kCancel:
            handler.handleCancel();
            break;
        case Kind::kBroken:
            handler.handleBroken();
            break;
        case Kind::kDisconnect:
            handler.handleDisconnect();
            break;
    }
}

std::string CallOutcome::describe() const {
    // Every kind but success reads as an error, so a timeout is logged with its code followed by
    // "request timed out".
    return ok() ? std::string("success") : "error " + std::to_string(code) + ": " + message;
}
