#include "proto/keepalive.h"

namespace {

constexpr int kClientPingMs = 1000;
constexpr int kClientPingAnswerMs = 1000;
// Below the clients' period, so that no client ping is ever too early.
constexpr int kServerMinPingIntervalMs = kClientPingMs / 2;
constexpr int kServerPingMs = 10000;
constexpr int kServerPingAnswerMs = 5000;

}  // namespace

void setClientKeepalive(grpc::ChannelArguments& args) {
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kClientPingMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kClientPingAnswerMs);
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    // Without this the client stops pinging after two pings on a call that sends no data, and a long silent
    // request would no longer notice a frozen agent.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
}

void setServerKeepalive(grpc::ServerBuilder& builder) {
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                               kServerMinPingIntervalMs);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, kServerPingMs);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kServerPingAnswerMs);
}
