#include "store/overlapped_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/content_digest.h"

namespace store {
namespace {

// Blocks small enough to be hashed at once and large enough to go to the worker, holes between, and the
// buffer reused after each settle as the engine reuses its own: the digest must match the one taken inline.
TEST(OverlappedDigest, MatchesTheInlineDigestWhateverTheBlockSizes) {
    const std::vector<size_t> sizes = {0, 1, 4096, 128 << 10, (1 << 20) + 7, 100, 3 << 20, 64 << 10};
    OverlappedDigest overlapped;
    ContentDigest inline_;
    std::string buffer;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            overlapped.settle();
            buffer.assign(sizes[i], static_cast<char>('a' + i + round));
            overlapped.update(buffer.data(), buffer.size());
            inline_.update(buffer.data(), buffer.size());
            overlapped.updateZeros(i * 1000);
            inline_.updateZeros(i * 1000);
        }
        EXPECT_EQ(overlapped.finish(), inline_.finish()) << "round " << round;
    }
}

TEST(OverlappedDigest, ResetDropsAFileGivenUpHalfWay) {
    const std::string large(1 << 20, 'x');
    OverlappedDigest overlapped;
    overlapped.update(large.data(), large.size());
    overlapped.reset();
    overlapped.update("abc", 3);
    EXPECT_EQ(overlapped.finish(), ContentDigest::of("abc"));
    overlapped.reset();  // nothing added since: the next digest is still whole
    overlapped.update(large.data(), large.size());
    EXPECT_EQ(overlapped.finish(), ContentDigest::of(large));
}

}  // namespace
}  // namespace store
