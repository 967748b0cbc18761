#ifndef PROTO_CONNECT_FAILURE_H_
#define PROTO_CONNECT_FAILURE_H_

#include <grpcpp/support/status.h>

#include <string>

// The short reason an agent could not be reached, from the status of the failed call: "connection refused",
// "unknown host", "timed out" and the like. Shared by the client library and agents reaching each other.
std::string connectFailureReason(const grpc::Status& status);

#endif  // PROTO_CONNECT_FAILURE_H_
