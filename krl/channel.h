#ifndef KRL_CHANNEL_H_
#define KRL_CHANNEL_H_

#include <grpcpp/channel.h>

#include <memory>
#include <string>

// A channel of its own to one agent. Keepalive pings every second, answered within a second, with or
// without calls in flight, make a frozen or vanished agent surface as a lost connection in about two
// seconds instead of blocking a request forever.
std::shared_ptr<grpc::Channel> makeAgentChannel(const std::string& target);

#endif  // KRL_CHANNEL_H_
