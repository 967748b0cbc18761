#ifndef PROTO_TRANSPORT_H_
#define PROTO_TRANSPORT_H_

// Where and how the client library and agents reach each other, for both sides.

// The TCP port every agent listens on.
constexpr int kAgentPort = 7431;

// The local agent's Unix socket: this file in the runtime folder.
constexpr char kLocalSocketName[] = "krlnpipe.sock";
// The address text by which a client names the local agent's endpoint; handed to an agent as the storage
// server's address, it names that agent itself.
constexpr char kLocalEndpointAddress[] = "\\\\.\\pipe\\krlnpipe.sock";
// The runtime folder: the value of this environment variable, else the default.
constexpr char kRuntimeDirVariable[] = "KRL_RUNTIME_DIR";
constexpr char kDefaultRuntimeDir[] = "/run/kragent";

// The largest reply event a client takes, in bytes: any (gRPC's default of 4 MiB would refuse the listing of
// a folder with some tens of thousands of entries). Requests stay small, so agents keep the default.
constexpr int kMaxReplyEventSize = -1;

// The call metadata that carries the session token of a Login to every Call.
constexpr char kSessionMetadataKey[] = "krl-session";

#endif  // PROTO_TRANSPORT_H_
