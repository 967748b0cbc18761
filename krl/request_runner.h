#ifndef KRL_REQUEST_RUNNER_H_
#define KRL_REQUEST_RUNNER_H_

#include <cstdint>

#include "krl.pb.h"
#include "krl/krl_access_point.h"
#include "krl/krl_request_modificator.h"
#include "krl/request_call.h"

// Sends one request of a functionality agent through the access point, in the mode the agent's request
// modificator chose:
// - with a handler, the call runs on a library thread that holds references to the handler and the access
//   point; the handler sees setContext(call), start, progress..., the outcome, handleFinish once, then
//   setContext(null). async returns 0 at once; sync returns after all that with the outcome's code.
// - without a handler, the call runs on the caller's thread and the outcome's code is returned.
// A request that cannot be sent (the access point is not connected, or was finalised) returns non-zero;
// its handler still sees handleDisconnect and handleFinish, on the caller's thread, since its waiter
// relies on them. With `logProgress` and mode.log, each progress text is also written to stderr as a line
// (an operation whose progress texts are its warnings, which the caller's handler may not show).
int32_t runRequest(const KRLAccessPointPtr& provider, const krl::wire::Request& request, KRLRequestMode mode,
                   const ResultSink& sink, bool logProgress = false);

#endif  // KRL_REQUEST_RUNNER_H_
