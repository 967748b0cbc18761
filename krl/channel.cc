#include "krl/channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "proto/keepalive.h"
#include "proto/transport.h"

std::shared_ptr<grpc::Channel> makeAgentChannel(const std::string& target) {
    grpc::ChannelArguments args;
    setClientKeepalive(args);
    // A connection of this channel's own, closed with it by finalize, never shared with another access point.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetMaxReceiveMessageSize(kMaxReplyEventSize);
    return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}
