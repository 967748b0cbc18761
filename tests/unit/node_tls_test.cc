/*
 * Exercises the node identity helpers: making a key with its certificate, fingerprinting and
 * comparing certificates, fetching one from a live server and pinning a channel to it.
 * makeIdentity supplies fresh pairs, TlsServer presents one on a loopback port, and handshakes
 * tries to connect with a given pin. The pinning test runs the whole path: it fetches the
 * certificate over the network, compares its fingerprint with the server's own, then uses the
 * fetched copy as the pin. The tests share no state.
 */
#include "proto/node_tls.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

struct Identity {
    std::string key;
    std::string cert;
};

Identity makeIdentity() {
    Identity identity;
    std::string error;
    // EXPECT does not stop the caller: after a failure the test goes on with whatever the strings
    // hold.
    EXPECT_TRUE(makeNodeIdentity(&identity.key, &identity.cert, &error)) << error;
    return identity;
}

// A TLS server with no services: the handshake is all these tests look at.
class TlsServer {
public:
    explicit TlsServer(const Identity& identity) {
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back({identity.key, identity.cert});
        grpc::ServerBuilder builder;
        // Port 0 lets the system pick a free port. gRPC stores it in port_ during BuildAndStart,
        // and it stays 0 if binding fails, hence the check for 0 in the pinning test.
        builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(options), &port_);
        builder.RegisterCallbackGenericService(&service_);
        server_ = builder.BuildAndStart();
    }
    ~TlsServer() { server_->Shutdown(); }
    int port() const { return port_; }

private:
    int port_ = 0;
    grpc::CallbackGenericService service_;
    // Declared after service_ so that it is destroyed first: a registered service must outlive its
    // server.
    std::unique_ptr<grpc::Server> server_;
};

bool handshakes(int port, const std::string& pinned, std::chrono::seconds wait) {
    grpc::ChannelArguments args;
    auto channel =
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), pinnedCredentials(pinned, args), args);
    // A rejected certificate shows up only as the deadline passing, so a false result takes the
    // whole wait. That is why the impostor case below gets one second and the good one five.
    return channel->WaitForConnected(std::chrono::system_clock::now() + wait);
}

TEST(NodeTls, FingerprintIsStableAndTellsIdentitiesApart) {
    Identity first = makeIdentity();
    Identity second = makeIdentity();
    std::string fingerprint = certificateFingerprint(first.cert);
    // The seven characters of "SHA256:" and then 64, two for each of the digest's 32 bytes.
    EXPECT_EQ(fingerprint.size(), 7u + 64u);
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(certificateFingerprint(first.cert), fingerprint);
    EXPECT_NE(certificateFingerprint(second.cert), fingerprint);
    EXPECT_EQ(certificateFingerprint("not a certificate"), "");
}

TEST(NodeTls, SignedByTellsTheIssuersKeyApart) {
    Identity first = makeIdentity();
    Identity second = makeIdentity();
    // A self-signed certificate is its own issuer; the same name under another key is not.
    EXPECT_TRUE(certificateSignedBy(first.cert, first.cert));
    EXPECT_FALSE(certificateSignedBy(first.cert, second.cert));
    EXPECT_FALSE(certificateSignedBy("garbage", first.cert));
}

TEST(NodeTls, PinnedChannelReachesOnlyThePinnedNode) {
    Identity node = makeIdentity();
    Identity impostor = makeIdentity();
    TlsServer server(node);
    ASSERT_NE(server.port(), 0);

    std::string fetched;
    std::string error;
    ASSERT_TRUE(fetchPeerCertificate("127.0.0.1", server.port(), std::chrono::seconds(3), &fetched, &error))
        << error;
    EXPECT_EQ(certificateFingerprint(fetched), certificateFingerprint(node.cert));
    EXPECT_TRUE(handshakes(server.port(), fetched, std::chrono::seconds(5)));
    EXPECT_FALSE(handshakes(server.port(), impostor.cert, std::chrono::seconds(1)));
}

TEST(NodeTls, FetchSaysWhyItFailed) {
    std::string cert;
    std::string error;
    EXPECT_FALSE(fetchPeerCertificate("127.0.0.1", 1, std::chrono::seconds(1), &cert, &error));
    EXPECT_EQ(error, "connection refused");
    // The .invalid domain is reserved and never resolves, so this fails at the name lookup and the
    // port plays no part.
    EXPECT_FALSE(fetchPeerCertificate("no-such-host.invalid", 7431, std::chrono::seconds(1), &cert, &error));
    EXPECT_EQ(error, "unknown host");
}

}  // namespace
