/*
 * Pins down which texts count as an agent address, which count as an IP address, and how an
 * address and a port are joined. The first test runs one table through both predicates, so it also
 * shows how they relate: each IP address in it is an agent address too, but not the other way
 * round. The other tests cover texts with an embedded NUL byte and the brackets around IPv6
 * addresses.
 */
#include "util/agent_address.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentAddress, HostNamesAndIpAddressesOnly) {
    struct Case {
        const char* text;
        bool agentAddress;
        bool ipAddress;
    } cases[] = {
        {"10.0.0.5", true, true},
        {"::1", true, true},
        {"fe80::1:2", true, true},
        {"::ffff:10.0.0.5", true, true},
        {"node-1.example.org", true, false},
        {"node_1", true, false},
        {"localhost", true, false},
        {"10.0.0.256", true, false},  // a host name by its characters, never an IP address
        {"", false, false},
        {"-x", false, false},
        {".node", false, false},
        {"[::1]", false, false},
        {"host:80", false, false},
        {"unix:/tmp/sock", false, false},
        {"dns:///evil:1", false, false},
        {"a/b", false, false},
        {"two words", false, false},
        {"fe80::1%eth0", false, false},
        {"h\xc3\xb6st", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isAgentAddress(c.text), c.agentAddress);
        EXPECT_EQ(isIpAddress(c.text), c.ipAddress);
    }
}

TEST(AgentAddress, ANulByteEndsNoAddress) {
    // Texts from files or the wire may hold NUL bytes; what follows one must not ride along as an address.
    for (const std::string& text : {std::string("::1\0evil/x", 10), std::string("10.0.0.5\0 x", 11)}) {
        EXPECT_FALSE(isAgentAddress(text));
        EXPECT_FALSE(isIpAddress(text));
        EXPECT_FALSE(isIpv6Address(text));
    }
}

TEST(AgentAddress, HostPortPutsIpv6InBrackets) {
    EXPECT_EQ(hostPort("10.0.0.5", 7431), "10.0.0.5:7431");
    EXPECT_EQ(hostPort("node1", 7431), "node1:7431");
    EXPECT_EQ(hostPort("::1", 7431), "[::1]:7431");
    EXPECT_EQ(hostPort("fe80::1:2", 80), "[fe80::1:2]:80");
}

}  // namespace
