#ifndef AGENT_BASE_SERVICE_NOTIFY_H_
#define AGENT_BASE_SERVICE_NOTIFY_H_

#include <string>

namespace kragent {

// Tells the service manager that started the agent about its state ("READY=1", "STOPPING=1"): one datagram
// to the socket named by $NOTIFY_SOCKET (a path, or an abstract name written with a leading '@'), as
// systemd's Type=notify services do. Nothing happens without that variable; a failed send is ignored, since
// the agent serves either way. Thread-safe.
void notifyServiceManager(const std::string& state);

}  // namespace kragent

#endif  // AGENT_BASE_SERVICE_NOTIFY_H_
