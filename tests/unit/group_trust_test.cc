/*
 * Exercises the trust that a shared key gives, using two key files made anew for each test. One
 * object signs a proof, and verify judges it by its form, its MAC, its time and whether its nonce
 * was seen before; endorse and endorses tie a certificate fingerprint to such a nonce. The current
 * time is passed in as a number, so the edges of the window are tested without waiting.
 */
#include "agent/group/group_trust.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace kragent {
namespace {

using Check = GroupTrust::Check;

class GroupTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when the library is already set up, as in the second and later
        // tests of one process; only a negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/group_trust_testXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ASSERT_TRUE(GroupTrust::create(folder_ + "/a.key").ok());
        ASSERT_TRUE(GroupTrust::create(folder_ + "/b.key").ok());
        ASSERT_TRUE(GroupTrust::load(folder_ + "/a.key", &trust_).ok());
        ASSERT_TRUE(GroupTrust::load(folder_ + "/b.key", &other_).ok());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string folder_;
    std::unique_ptr<GroupTrust> trust_;
    std::unique_ptr<GroupTrust> other_;
};

constexpr int64_t kNow = 1700000000;

TEST_F(GroupTrustTest, AnEndorsementHoldsOnlyForItsNonceCertificateAndKey) {
    GroupProof proof;
    trust_->sign(kNow, &proof);
    std::string endorsement = trust_->endorse(proof.nonce, "SHA256:aa");
    EXPECT_TRUE(trust_->endorses(endorsement, proof.nonce, "SHA256:aa"));
    EXPECT_FALSE(trust_->endorses(endorsement, proof.nonce, "SHA256:ab"));
    // The substitute nonce has the length of the real one, so its content and not its size is what
    // gets refused.
    EXPECT_FALSE(trust_->endorses(endorsement, std::string(proof.nonce.size(), 'x'), "SHA256:aa"));
    EXPECT_FALSE(other_->endorses(endorsement, proof.nonce, "SHA256:aa"));
    EXPECT_FALSE(trust_->endorses("", proof.nonce, "SHA256:aa"));
    // Neither an endorsement nor a proof passes for the other.
    EXPECT_NE(endorsement, proof.mac);
}

TEST_F(GroupTrustTest, AcceptsAProofOnceWithinTheWindow) {
    // Both edges belong to the window: 60 seconds either way is accepted, while the next test
    // finds 61 stale.
    for (int64_t skew : {-60, 0, 60}) {
        GroupProof proof;
        other_->sign(kNow + skew, &proof);
        EXPECT_EQ(other_->verify(proof, kNow), Check::kAccepted) << skew;
        EXPECT_EQ(other_->verify(proof, kNow), Check::kReplayed) << skew;
    }
    // Once the window has passed, the forgotten nonce is still no way back in.
    GroupProof proof;
    trust_->sign(kNow, &proof);
    EXPECT_EQ(trust_->verify(proof, kNow), Check::kAccepted);
    EXPECT_EQ(trust_->verify(proof, kNow + 61), Check::kStale);
}

TEST_F(GroupTrustTest, RefusesProofsOfAnotherKeyOutsideTheWindowOrAltered) {
    GroupProof proof;
    trust_->sign(kNow, &proof);
    EXPECT_EQ(other_->verify(proof, kNow), Check::kWrongKey);

    trust_->sign(kNow - 61, &proof);
    EXPECT_EQ(trust_->verify(proof, kNow), Check::kStale);
    trust_->sign(kNow + 61, &proof);
    EXPECT_EQ(trust_->verify(proof, kNow), Check::kStale);

    // The time and the nonce are under the MAC: an old proof can't be dated anew or its nonce changed.
    trust_->sign(kNow - 600, &proof);
    GroupProof redated = proof;
    // The new time lies inside the window, so only the MAC is left to refuse this proof. An
    // altered proof gets the same answer as one signed with another key.
    redated.time = kNow;
    EXPECT_EQ(trust_->verify(redated, kNow), Check::kWrongKey);
    trust_->sign(kNow, &proof);
    GroupProof renonced = proof;
    // Flipping one bit keeps the length, so the proof passes the form check and fails at the MAC.
    // The shortened nonce below is already refused for its form.
    renonced.nonce.at(0) ^= 1;
    EXPECT_EQ(trust_->verify(renonced, kNow), Check::kWrongKey);

    GroupProof shortNonce = proof;
    shortNonce.nonce.pop_back();
    EXPECT_EQ(trust_->verify(shortNonce, kNow), Check::kMalformed);
    EXPECT_EQ(trust_->verify(GroupProof(), kNow), Check::kMalformed);
}

TEST_F(GroupTrustTest, KeyFileMustBePrivate) {
    const std::string path = folder_ + "/a.key";
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::unique_ptr<GroupTrust> loaded;
    // Read permission for the group alone is enough for a refusal, and the caller's pointer stays
    // null.
    EXPECT_FALSE(GroupTrust::load(path, &loaded).ok());
    EXPECT_EQ(loaded, nullptr);
    EXPECT_FALSE(GroupTrust::create(path).ok());  // an existing key is never replaced
}

}  // namespace
}  // namespace kragent
