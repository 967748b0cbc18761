#ifndef KRL_CHANNEL_H_
#define KRL_CHANNEL_H_

#include <grpcpp/channel.h>

#include <chrono>
#include <memory>
#include <string>

#include "krl/endpoint.h"
#include "krl/outcome.h"

// A channel of its own to one agent, with the clients' keepalive: a frozen or vanished agent surfaces as a
// lost connection in about two seconds instead of blocking a request forever.

// The local agent's channel: its Unix socket, where each side checks the other's user instead of TLS. The
// outcome fails, saying why, when the socket can't be reached or is served by a user other than root or
// this process's own.
CallOutcome makeLocalAgentChannel(const Endpoint& endpoint, std::shared_ptr<grpc::Channel>* channel);

// A remote agent's channel over TLS, accepting only the node identity the user's known nodes hold for the
// address; the first connection records it. Makes a short handshake of its own within timeout to learn
// the node's certificate. On failure the outcome says why: unreachable, or a changed identity naming the
// file to edit. Called on a library thread.
CallOutcome makeRemoteAgentChannel(const Endpoint& endpoint, std::chrono::milliseconds timeout,
                                   std::shared_ptr<grpc::Channel>* channel);

#endif  // KRL_CHANNEL_H_
