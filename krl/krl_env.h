#ifndef KRL_KRL_ENV_H_
#define KRL_KRL_ENV_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "krl/krl_eid.h"
#include "krl/krl_env_config.h"
#include "krl/krl_ref_counter.h"

// One environment of a node: the node itself or one of its containers.
class KRLEnv {
public:
    KRLEnv(KRLEID eid, KRLEID parent, std::string type, std::string text,
           boost::shared_ptr<const KRLEnvConfig> config)
        : eid_(std::move(eid)),
          parent_(std::move(parent)),
          type_(std::move(type)),
          text_(std::move(text)),
          config_(std::move(config)) {}
    virtual ~KRLEnv() = default;

    const KRLEID& getEID() const { return eid_; }
    const KRLEID& getParentEID() const { return parent_; }
    // "calvento" for containers, "node" for a node.
    const std::string& getType() const { return type_; }
    boost::shared_ptr<const KRLEnvConfig> getConfig() const { return config_; }
    // The environment's own identifying text: a node's name, a container's CTID.
    virtual std::string toString() const { return text_; }

private:
    KRLEID eid_;
    KRLEID parent_;
    std::string type_;
    std::string text_;
    boost::shared_ptr<const KRLEnvConfig> config_;
};

using KRLEnvPtr = boost::shared_ptr<KRLEnv>;

// A snapshot of a node's environments, in the agent's order.
struct KRLEnvList {
    bool accessible = false;
    std::vector<KRLEnvPtr> envs;
    // The containers the agent listed without their configuration (it can't read it, or its reply had no
    // room for it), named by their CTID only. Not among envs, which callers take for configured containers;
    // a node's backup names them, so that the agent backs each up or reports why it can't.
    std::vector<KRLEnvPtr> withoutConfig;
};

// The environments an access point knows, as read when it was initialised. Thread-safe.
class KRLEnvCache : public virtual KRLRefCounter {
public:
    virtual boost::shared_ptr<KRLEnv> getEnvCopy(const KRLEID& eid) const = 0;
    virtual boost::shared_ptr<KRLEnvList> getEnvList() const = 0;
};

// Information that accompanies a progress event.
class KRLInfo {
public:
    KRLInfo() = default;
    explicit KRLInfo(std::string text) : text_(std::move(text)) {}
    const std::string& toString() const { return text_; }

private:
    std::string text_;
};

#endif  // KRL_KRL_ENV_H_
