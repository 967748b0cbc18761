/*
 * Checks how an agent address becomes a connection endpoint and how a local socket is probed. The
 * fixed local address maps to a Unix socket in the runtime directory; any other is taken as a host
 * and joined with the agent port into a DNS target, or refused when it does not have the form of a
 * host. The probe is tested on real sockets in a temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "krl/endpoint.h"

namespace {

// Resolves an address that is expected to be valid. A failure is recorded with EXPECT_TRUE, since
// the ASSERT macros can't be used in a function that returns a value, and the endpoint is returned
// even then.
Endpoint resolved(const std::string& address, const char* runtimeDir = nullptr) {
    KRLConnectionInfo info(address, "", "");
    Endpoint endpoint;
    std::string error;
    EXPECT_TRUE(resolveEndpoint(info, runtimeDir, 7431, endpoint, error)) << address << ": " << error;
    return endpoint;
}

TEST(Endpoint, LocalAddressMapsToTheRuntimeDirectorySocket) {
    Endpoint byDefault = resolved(kKRLLocalAddress);
    EXPECT_TRUE(byDefault.local);
    EXPECT_EQ(byDefault.socketPath, "/run/kragent/krlnpipe.sock");
    EXPECT_EQ(byDefault.target, "unix:/run/kragent/krlnpipe.sock");
    // An empty runtime directory counts as none given, and a trailing slash, as in the last of
    // these cases, is not doubled.
    EXPECT_EQ(resolved(kKRLLocalAddress, "").socketPath, "/run/kragent/krlnpipe.sock");
    EXPECT_EQ(resolved(kKRLLocalAddress, "/tmp/rt").target, "unix:/tmp/rt/krlnpipe.sock");
    EXPECT_EQ(resolved(kKRLLocalAddress, "/tmp/rt/").socketPath, "/tmp/rt/krlnpipe.sock");
    EXPECT_EQ(std::string(kKRLLocalAddress), "\\\\.\\pipe\\krlnpipe.sock");
    EXPECT_EQ(std::string(kKRLLocalTransport), "NamedPipe");
}

TEST(Endpoint, OtherAddressesAreHostsOnTheAgentPort) {
    struct Case {
        const char* address;
        const char* target;
    };
    const Case cases[] = {
        {"127.0.0.2", "dns:///127.0.0.2:7431"},
        {"node-1.example.org", "dns:///node-1.example.org:7431"},
        {"localhost", "dns:///localhost:7431"},
        {"unix", "dns:///unix:7431"},  // a host, never a scheme
        {"::1", "dns:///[::1]:7431"},
        {"[::1]", "dns:///[::1]:7431"},
        {"fe80::1:2", "dns:///[fe80::1:2]:7431"},
        {"::ffff:10.0.0.5", "dns:///[::ffff:10.0.0.5]:7431"},
    };
    for (const Case& c : cases) {
        Endpoint endpoint = resolved(c.address);
        EXPECT_FALSE(endpoint.local) << c.address;
        // IPv6 addresses get brackets so that their colons stay apart from the one before the
        // port; an address that already has them gets no second pair. The display name keeps the
        // text as it was given.
        EXPECT_EQ(endpoint.target, c.target) << c.address;
        EXPECT_EQ(endpoint.displayName, c.address);
    }
}

TEST(Endpoint, AddressesThatAreNoHostAreRefused) {
    for (const char* address : {"", "unix:/tmp/sock", "dns:///evil:1", "host:80", "a/b", "-x", "[host]",
                                "two words", "fe80::1%eth0"}) {
        KRLConnectionInfo info(address, "", "");
        Endpoint endpoint;
        std::string error;
        EXPECT_FALSE(resolveEndpoint(info, nullptr, 7431, endpoint, error)) << address;
        EXPECT_EQ(error, "invalid address") << address;
    }
}

// A temporary directory holding Unix sockets.
class SocketDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/krl_endpoint_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        // rmdir removes only an empty directory, so the socket file has to go first. If none was
        // bound, unlink just fails and its result is ignored.
        unlink((dir_ + "/krlnpipe.sock").c_str());
        rmdir(dir_.c_str());
    }
    // Binds a socket at the path without listening on it yet.
    void bindSocket() {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path().c_str());
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    // Takes the path from the code under test, so the socket is bound where a client would look
    // for it.
    std::string path() const { return localSocketPath(dir_.c_str()); }

    std::string dir_;
    int fd_ = -1;
};

TEST_F(SocketDir, ASocketAcceptsOnlyWhileSomethingListens) {
    EXPECT_FALSE(unixSocketAccepts(path()));  // no file
    bindSocket();
    EXPECT_FALSE(unixSocketAccepts(path()));  // a file nobody listens on: refused
    // Listening is enough: the kernel completes a connection into the backlog although nobody
    // calls accept.
    ASSERT_EQ(listen(fd_, 1), 0);
    EXPECT_TRUE(unixSocketAccepts(path()));
    EXPECT_FALSE(unixSocketAccepts("/tmp/" + std::string(200, 'x')));  // longer than a socket address holds
}

}  // namespace
