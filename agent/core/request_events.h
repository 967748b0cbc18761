#ifndef AGENT_CORE_REQUEST_EVENTS_H_
#define AGENT_CORE_REQUEST_EVENTS_H_

#include <string>

#include "krl.pb.h"

namespace kragent {

// What a running request tells its client and asks of it. Called on the request's own thread only.
class RequestEvents {
public:
    virtual ~RequestEvents() = default;
    // The client went away or cancelled: the work stops as soon as it can.
    virtual bool cancelled() = 0;
    // A progress event: percent of the work done (0 for a text without one) and a text naming the phase.
    virtual void progress(int percent, const std::string& text) = 0;
    // Sends a part of the result ahead of the outcome, for a result too large for one message; the success
    // then carries the last part. Leaves `part` empty.
    virtual void part(krl::wire::Result* part) = 0;
};

}  // namespace kragent

#endif  // AGENT_CORE_REQUEST_EVENTS_H_
