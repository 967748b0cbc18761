#ifndef KRL_CHANNEL_H_
#define KRL_CHANNEL_H_

#include <grpcpp/channel.h>

#include <memory>
#include <string>

// A channel of its own to one agent, with the clients' keepalive: a frozen or vanished agent surfaces as a
// lost connection in about two seconds instead of blocking a request forever.
std::shared_ptr<grpc::Channel> makeAgentChannel(const std::string& target);

#endif  // KRL_CHANNEL_H_
