#ifndef PROTO_KEEPALIVE_H_
#define PROTO_KEEPALIVE_H_

#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>

// Keepalive between clients (the client library, and agents reaching each other) and agents. A client
// pings every second, answered within a second, with or without calls in flight: a frozen or vanished
// agent surfaces as a lost connection in about two seconds instead of blocking a request forever. An agent
// takes pings that often without counting them as abuse, and pings idle clients itself, so that the calls
// of a vanished client are cancelled.
void setClientKeepalive(grpc::ChannelArguments& args);
void setServerKeepalive(grpc::ServerBuilder& builder);

#endif  // PROTO_KEEPALIVE_H_
