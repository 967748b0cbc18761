/*
 * Checks that a relayed client's connection number, host and port survive the trip through a
 * socket name: relayName packs them into the name, grpcPeerText imitates how gRPC reports it, and
 * parseRelayPeer must recover the same three values. The second test feeds peer texts that must
 * not pass for a relayed client.
 */
#include "agent/core/relay_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kragent {
namespace {

// The peer text gRPC gives for a connection from a socket bound to this abstract name.
std::string grpcPeerText(const std::string& name) {
    std::string text = "unix-abstract:";
    for (char c : name) {
        // These characters are percent-encoded, so the zone in "fe80::1%eth0" arrives as
        // "fe80::1%25eth0" and the parser has to decode it.
        if (c == '%' || c == '[' || c == ']') {
            // Room for the percent sign, two hex digits and the terminator.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

TEST(RelayPeerTest, ACallsPeerTextGivesBackTheRelayedClient) {
    // Covers the largest 64-bit connection number, the highest port, and a host with a character
    // that gets escaped.
    const std::vector<RelayPeer> peers = {
        {1, "127.0.0.1", 41234},
        {0xffffffffffffffffULL, "2001:db8::1", 65535},
        {77, "fe80::1%eth0", 7},
    };
    for (const RelayPeer& peer : peers) {
        std::string name = relayName(peer);
        // sun_path has 108 bytes on Linux, and the zero byte that marks an abstract name takes
        // one.
        EXPECT_LT(name.size(), 108u - 1) << name;  // fits an abstract socket address
        RelayPeer parsed;
        ASSERT_TRUE(parseRelayPeer(grpcPeerText(name), &parsed)) << name;
        EXPECT_EQ(parsed.connection, peer.connection);
        EXPECT_EQ(parsed.host, peer.host);
        EXPECT_EQ(parsed.port, peer.port);
    }
    EXPECT_EQ(tcpPeerText("127.0.0.1", 41234), "ipv4:127.0.0.1:41234");
    EXPECT_EQ(tcpPeerText("2001:db8::1", 7), "ipv6:[2001:db8::1]:7");
}

TEST(RelayPeerTest, OtherPeersAreNotRelayedClients) {
    // With the right process id in front, the texts built from it can fail only for what follows:
    // a port above 65535 or none, a connection number that is empty or not a number, an empty
    // host, or missing fields.
    const std::string own = "kragent/" + std::to_string(::getpid()) + "/";
    const std::vector<std::string> texts = {
        "fd:12",
        "unix:/run/kragent/krlnpipe.sock",
        "ipv4:127.0.0.1:41234",
        "unix-abstract:kragent/" + std::to_string(::getpid() + 1) + "/1/127.0.0.1/5",  // another agent's
        "unix-abstract:" + own + "1/127.0.0.1/70000",
        "unix-abstract:" + own + "1/127.0.0.1/",
        "unix-abstract:" + own + "/127.0.0.1/5",
        "unix-abstract:" + own + "zz/127.0.0.1/5",
        "unix-abstract:" + own + "1//5",
        "unix-abstract:" + own + "1",
    };
    for (const std::string& text : texts) {
        RelayPeer parsed;
        EXPECT_FALSE(parseRelayPeer(text, &parsed)) << text;
    }
}

}  // namespace
}  // namespace kragent
