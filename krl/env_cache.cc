/*
 * Keeps one agent's environments behind a mutex: assign() replaces both lists in one step, so a
 * reader gets a snapshot from before or after it, never a mix.
 */
#include "krl/env_cache.h"

#include <boost/make_shared.hpp>

void EnvCache::assign(std::vector<KRLEnvPtr> envs, std::vector<KRLEnvPtr> withoutConfig) {
    std::lock_guard<std::mutex> lock(mutex_);
    envs_ = std::move(envs);
    withoutConfig_ = std::move(withoutConfig);
    accessible_ = true;
}

boost::shared_ptr<KRLEnv> EnvCache::getEnvCopy(const KRLEID& eid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const KRLEnvPtr& env : envs_) {
        // A separate object, so changing it doesn't touch the cached one.
        if (env->getEID() == eid) return boost::make_shared<KRLEnv>(*env);
    }
    return nullptr;
}

boost::shared_ptr<KRLEnvList> EnvCache::getEnvList() const {
    auto list = boost::make_shared<KRLEnvList>();
    std::lock_guard<std::mutex> lock(mutex_);
    list->accessible = accessible_;
    list->envs = envs_;
    list->withoutConfig = withoutConfig_;
    return list;
}
