#ifndef KRL_DIAGNOSTICS_H_
#define KRL_DIAGNOSTICS_H_

#include <string>

// Keeps the transport's own diagnostics (gRPC's and protobuf's) off stderr unless debug_level is above 1:
// the tools' stderr holds only their own bytes. Called before the first gRPC call; later calls do nothing.
void quietTransportLogging();

// Writes one line of the library's own diagnostics to stderr when debug_level is above 1.
void debugLog(const std::string& line);

#endif  // KRL_DIAGNOSTICS_H_
