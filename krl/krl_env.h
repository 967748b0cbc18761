#ifndef KRL_KRL_ENV_H_
#define KRL_KRL_ENV_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "krl/krl_eid.h"
#include "krl/krl_ref_counter.h"

// The value of an optional property: set or not, and its value when set.
template <class T>
struct KRLOptionalProperty {
    bool isSet = false;
    T value{};
};

// Status codes of the optional-property getters.
enum : int32_t { KRL_OK = 0, KRL_NOT_SET = 1 };

// The configuration of an environment: a node's name, host name and addresses, and the KEY="value" pairs
// of a container's configuration. Getters return KRL_OK and fill the property when it is set.
class KRLEnvConfig {
public:
    KRLEnvConfig() = default;
    KRLEnvConfig(std::string name, std::string hostname, std::vector<std::string> addresses,
                 std::map<std::string, std::string> values)
        : name_(std::move(name)),
          hostname_(std::move(hostname)),
          addresses_(std::move(addresses)),
          values_(std::move(values)) {}
    virtual ~KRLEnvConfig() = default;

    int32_t getName(KRLOptionalProperty<std::string>& out) const;
    int32_t getHostname(KRLOptionalProperty<std::string>& out) const;
    int32_t getAddresses(KRLOptionalProperty<std::vector<std::string>>& out) const;
    // One KEY of a container's configuration.
    int32_t getValue(const std::string& key, KRLOptionalProperty<std::string>& out) const;
    // Every KEY="value" pair, ordered by key.
    const std::map<std::string, std::string>& values() const { return values_; }

private:
    std::string name_;
    std::string hostname_;
    std::vector<std::string> addresses_;
    std::map<std::string, std::string> values_;
};

// A virtual environment's (container's) view of a configuration.
class KRLVEnvConfig {
public:
    explicit KRLVEnvConfig(boost::shared_ptr<const KRLEnvConfig> config) : config_(std::move(config)) {}
    virtual ~KRLVEnvConfig() = default;

protected:
    boost::shared_ptr<const KRLEnvConfig> config_;
};

// A container configuration: the container number is its VEID (its CTID).
class KRAEnvConfig : public KRLVEnvConfig {
public:
    using KRLVEnvConfig::KRLVEnvConfig;
    // KRL_OK and the number when the configuration names one.
    int32_t getVeid(int32_t& veid) const;
};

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
