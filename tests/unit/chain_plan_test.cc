/*
 * Checks the decision which kind of backup to make next and which one to build it on. Each case
 * gives a request, optional limits and the latest chain in numbers; makeChain turns the numbers
 * into records, and planBackup runs on them at a fixed time, so the outcome doesn't depend on the
 * clock. The plan's type and its base and full IDs are then compared.
 */
#include "store/chain_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace store {
namespace {

constexpr int64_t kNow = 1700000000;
constexpr int64_t kDay = 86400;

// The backup that the plan must name as its base: none for a new full one, the head of the chain,
// or its last member.
enum class Base { kNone, kFull, kNewest };

struct Case {
    const char* name;
    BackupType requested;
    // Limits the backups that follow the full one. With 2, a chain of size 2 has one of them and
    // may grow; size 3 has two, so a new full backup is due. No value means no limit.
    std::optional<int> chainLength;
    // Counted from the full backup: with 1, an age of 86400 seconds still passes and 86401 does
    // not.
    std::optional<int> chainDays;
    int chainSize;        // backups in the latest chain, its full one included; 0: none yet
    int64_t fullAge;      // seconds since the chain's full backup
    BackupType expected;  // what the plan is
    Base base;
};

// A chain "F", "B1", "B2"... whose full backup is `fullAge` seconds old at kNow.
std::vector<BackupRecord> makeChain(int size, int64_t fullAge) {
    std::vector<BackupRecord> chain(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        chain[i].id = i == 0 ? "F" : "B" + std::to_string(i);
        chain[i].type = i == 0 ? BackupType::kFull : BackupType::kIncremental;
        // Members are one second apart, which keeps the chain in time order with the full backup
        // first.
        chain[i].created = kNow - fullAge + i;
        chain[i].fullId = "F";
    }
    return chain;
}

TEST(ChainPlanTest, FollowsTheChainRules) {
    const auto kInc = BackupType::kIncremental;
    const auto kDiff = BackupType::kDifferential;
    const auto kFull = BackupType::kFull;
    const Case cases[] = {
        {"full asked for", kFull, std::nullopt, std::nullopt, 2, 0, kFull, Base::kNone},
        {"incremental, nothing to build on", kInc, std::nullopt, std::nullopt, 0, 0, kFull, Base::kNone},
        {"differential, nothing to build on", kDiff, std::nullopt, std::nullopt, 0, 0, kFull, Base::kNone},
        {"incremental on the newest", kInc, std::nullopt, std::nullopt, 3, 10 * kDay, kInc, Base::kNewest},
        {"differential on the full", kDiff, std::nullopt, std::nullopt, 3, 10 * kDay, kDiff, Base::kFull},
        {"length below the limit", kInc, 2, std::nullopt, 2, 0, kInc, Base::kNewest},
        {"length at the limit", kInc, 2, std::nullopt, 3, 0, kFull, Base::kNone},
        {"differentials count too", kDiff, 2, std::nullopt, 3, 0, kFull, Base::kNone},
        {"length 0 allows none", kInc, 0, std::nullopt, 1, 0, kFull, Base::kNone},
        {"exactly the days old", kInc, std::nullopt, 1, 2, kDay, kInc, Base::kNewest},
        {"older than the days", kInc, std::nullopt, 1, 2, kDay + 1, kFull, Base::kNone},
        {"both limits, neither reached", kDiff, 5, 7, 3, 3 * kDay, kDiff, Base::kFull},
        {"both limits, days reached", kDiff, 5, 7, 3, 8 * kDay, kFull, Base::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BackupRecord> chain = makeChain(c.chainSize, c.fullAge);
        BackupPlan plan = planBackup(chain, ChainRules{c.requested, c.chainLength, c.chainDays}, kNow);
        EXPECT_EQ(plan.type, c.expected);
        switch (c.base) {
            case Base::kNone:
                // A new full backup joins no chain, so both IDs stay empty even when a chain
                // exists.
                EXPECT_EQ(plan.baseId, "");
                EXPECT_EQ(plan.fullId, "");
                break;
            case Base::kFull:
                EXPECT_EQ(plan.baseId, "F");
                EXPECT_EQ(plan.fullId, "F");
                break;
            case Base::kNewest:
                // In a chain of size 3 this is B2, while the full ID remains F.
                EXPECT_EQ(plan.baseId, chain.back().id);
                EXPECT_EQ(plan.fullId, "F");
                break;
        }
    }
}

}  // namespace
}  // namespace store
