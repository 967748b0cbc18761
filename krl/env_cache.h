#ifndef KRL_ENV_CACHE_H_
#define KRL_ENV_CACHE_H_

#include <mutex>
#include <vector>

#include "krl/krl_env.h"

// The environments of one agent, as read when its access point was initialised. The environments are
// immutable once stored, so a snapshot shares them; every operation is thread-safe.
class EnvCache : public KRLEnvCache {
public:
    // Replaces the contents and marks the cache as read; `withoutConfig` as KRLEnvList says.
    void assign(std::vector<KRLEnvPtr> envs, std::vector<KRLEnvPtr> withoutConfig);

    boost::shared_ptr<KRLEnv> getEnvCopy(const KRLEID& eid) const override;
    boost::shared_ptr<KRLEnvList> getEnvList() const override;

private:
    mutable std::mutex mutex_;
    bool accessible_ = false;
    std::vector<KRLEnvPtr> envs_;
    std::vector<KRLEnvPtr> withoutConfig_;
};

#endif  // KRL_ENV_CACHE_H_
