/*
 * Returns an untouched BackupPlan when a new chain is due, and otherwise links the next backup to
 * the latest chain.
 */
#include "store/chain_plan.h"

namespace store {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// The chain must not be empty, which planBackup() tests first. With chainDays 7, an age of 604800
// seconds leaves the chain open and 604801 closes it.
bool chainClosed(const std::vector<BackupRecord>& chain, const ChainRules& rules, int64_t now) {
    int64_t after = static_cast<int64_t>(chain.size()) - 1;
    if (rules.chainLength && after >= *rules.chainLength) return true;
    return rules.chainDays && now - chain.front().created > *rules.chainDays * kSecondsPerDay;
}

}  // namespace

BackupPlan planBackup(const std::vector<BackupRecord>& latestChain, const ChainRules& rules, int64_t now) {
    BackupPlan plan;
    if (rules.requested == BackupType::kFull || latestChain.empty() || chainClosed(latestChain, rules, now))
        return plan;
    const BackupRecord& full = latestChain.front();
    plan.type = rules.requested;
    plan.fullId = full.id;
    // An incremental builds on the chain's newest backup, any other type on the full one.
    plan.baseId = rules.requested == BackupType::kIncremental ? latestChain.back().id : full.id;
    return plan;
}

}  // namespace store
