/*
 * Checks what loadNodeSettings takes from a configuration file, which defaults stand in for absent
 * keys, and how a refusal is worded. Each test has its own temporary file, which load overwrites
 * and then parses into the settings it is given.
 */
#include "agent/node/node_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kragent {

using base::Status;

namespace {

class NodeSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/node_settings_testXXXXXX";
        // mkstemp creates the file as well as naming it. The descriptor is not needed, as load
        // opens the file again by its path.
        int fd = ::mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    Status load(const std::string& text, NodeSettings* settings) {
        // Opening truncates the file, so a second load sees only its own text. The temporary
        // stream closes at the end of this statement, before the settings are read.
        std::ofstream(path_) << text;
        return loadNodeSettings(path_, settings);
    }

    std::string path_;
};

TEST_F(NodeSettingsTest, TheLimitsOnTcpClientsHaveDefaultsThatNodeConfOverrides) {
    NodeSettings settings;
    ASSERT_TRUE(load("NAME=\"n\"\n", &settings).ok());
    EXPECT_EQ(settings.maxConnections, 512);
    EXPECT_EQ(settings.maxConnectionsPerAddress, 32);
    EXPECT_EQ(settings.handshakeDeadline, 10);
    EXPECT_EQ(settings.loginDeadline, 30);
    // These values sit on the ends of the allowed ranges, apart from the 2: both ends, 1 and
    // 1000000, and the longest deadline, 3600, are accepted.
    ASSERT_TRUE(load("MAX_CONNECTIONS=\"1000000\"\nMAX_CONNECTIONS_PER_ADDRESS=\"1\"\n"
                     "HANDSHAKE_DEADLINE=\"3600\"\nLOGIN_DEADLINE=\"2\"\n",
                     &settings)
                    .ok());
    EXPECT_EQ(settings.maxConnections, 1000000);
    EXPECT_EQ(settings.maxConnectionsPerAddress, 1);
    EXPECT_EQ(settings.handshakeDeadline, 3600);
    EXPECT_EQ(settings.loginDeadline, 2);
}

TEST_F(NodeSettingsTest, CephClustersAreReachedAsNodeConfSays) {
    NodeSettings settings;
    ASSERT_TRUE(load("NAME=\"n\"\n", &settings).ok());
    EXPECT_EQ(settings.pools.cephConf, "/etc/ceph/ceph.conf");
    EXPECT_EQ(settings.pools.timeoutSeconds, 30);
    EXPECT_EQ(settings.pools.leaseSeconds, 60);
    // The same settings object is loaded again, so each value read here has to replace the default
    // left by the first load.
    ASSERT_TRUE(load("CEPH_CONF=\"/srv/c.conf\"\nCEPH_TIMEOUT=\"5\"\nCEPH_LEASE=\"120\"\n", &settings).ok());
    EXPECT_EQ(settings.pools.cephConf, "/srv/c.conf");
    EXPECT_EQ(settings.pools.timeoutSeconds, 5);
    EXPECT_EQ(settings.pools.leaseSeconds, 120);
}

TEST_F(NodeSettingsTest, ALimitThatIsNoWholeNumberInItsRangeIsRefused) {
    // 0 and 1000001 lie just outside the range, and 99999999999 does not fit in 32 bits and must
    // not wrap into it. A leading blank or a fraction is refused, and an empty value does not fall
    // back to the default.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MAX_CONNECTIONS=\"0\"", "MAX_CONNECTIONS must be a whole number from 1 to 1000000"},
        {"MAX_CONNECTIONS=\"1000001\"", "MAX_CONNECTIONS must be a whole number from 1 to 1000000"},
        {"MAX_CONNECTIONS=\"99999999999\"", "MAX_CONNECTIONS must be a whole number from 1 to 1000000"},
        {"MAX_CONNECTIONS_PER_ADDRESS=\"-3\"",
         "MAX_CONNECTIONS_PER_ADDRESS must be a whole number from 1 to 1000000"},
        {"HANDSHAKE_DEADLINE=\" 5\"", "HANDSHAKE_DEADLINE must be a whole number from 1 to 3600"},
        {"LOGIN_DEADLINE=\"\"", "LOGIN_DEADLINE must be a whole number from 1 to 3600"},
        {"LOGIN_DEADLINE=\"3601\"", "LOGIN_DEADLINE must be a whole number from 1 to 3600"},
        {"LOGIN_DEADLINE=\"1.5\"", "LOGIN_DEADLINE must be a whole number from 1 to 3600"},
        {"CEPH_TIMEOUT=\"0\"", "CEPH_TIMEOUT must be a whole number from 1 to 3600"},
        {"CEPH_LEASE=\"x\"", "CEPH_LEASE must be a whole number from 1 to 3600"},
        {"CEPH_CONF=\"ceph.conf\"", "CEPH_CONF must be an absolute path"},
    };
    for (const auto& [line, message] : cases) {
        NodeSettings settings;
        Status status = load(line + "\n", &settings);
        EXPECT_FALSE(status.ok()) << line;
        // The message names the file and the key but no line, and has to match word for word.
        EXPECT_EQ(status.message(), path_ + ": " + message) << line;
    }
}

}  // namespace
}  // namespace kragent
