#ifndef AGENT_BASE_LOG_H_
#define AGENT_BASE_LOG_H_

#include <string>

namespace kragent {

// Writes "kragent: " + text as one line to stderr with a single write, so lines from different threads never
// interleave. Callers never pass a password or a session token. Thread-safe.
void logLine(const std::string& text);

// Routes gRPC's own diagnostics: dropped until enabled (so a start-up failure is one line of ours), then
// errors only, as our own lines.
void captureGrpcLog();
void forwardGrpcErrors();

}  // namespace kragent

#endif  // AGENT_BASE_LOG_H_
