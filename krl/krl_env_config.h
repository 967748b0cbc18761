#ifndef KRL_KRL_ENV_CONFIG_H_
#define KRL_KRL_ENV_CONFIG_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The value of an optional property: set or not, and its value when set.
template <class T>
struct KRLOptionalProperty {
    bool isSet = false;
    T value{};
};

// Status codes of the optional-property getters.
enum : int32_t { KRL_OK = 0, KRL_NOT_SET = 1 };

// An address of an environment, as its configuration gives it.
struct KRLIPAddress {
    std::string address;
};

// A resource setting of a container: its configuration key as the identifier, and its value.
struct KRLQoS {
    std::string id;
    std::string value;

    std::string toString() const { return value; }
    bool operator<(const KRLQoS& other) const { return id < other.id; }
};

// An OS or application template: OSTEMPLATE and each TEMPLATES word read as NAME/VERSION, split at the
// first slash (a text without one is all name).
struct KRATemplate {
    std::string name;
    std::string version;
};

// The distribution a container runs.
struct KRADistribution {
    std::string name;
};

// The configuration of an environment: a node's name, host name and addresses, and the KEY="value" pairs
// of a container's configuration. Every getter returns KRL_OK and fills the property when it is set, and
// returns KRL_NOT_SET and leaves the property as it was otherwise. Lists are the value's words.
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
    int32_t getAddresses(KRLOptionalProperty<std::vector<KRLIPAddress>>& out) const;
    int32_t getDescription(KRLOptionalProperty<std::string>& out) const;               // DESCRIPTION
    int32_t getNameservers(KRLOptionalProperty<std::vector<std::string>>& out) const;  // NAMESERVER
    // One KEY of a container's configuration.
    int32_t getValue(const std::string& key, KRLOptionalProperty<std::string>& out) const;
    // Every KEY="value" pair, ordered by key.
    const std::map<std::string, std::string>& values() const { return values_; }
    void setValue(const std::string& key, const std::string& value) { values_[key] = value; }

private:
    std::string name_;
    std::string hostname_;
    std::vector<std::string> addresses_;
    std::map<std::string, std::string> values_;
};

// A virtual environment's (container's) view of a configuration. Copies share the configuration until a
// setter gives the copy one of its own.
class KRLVEnvConfig {
public:
    explicit KRLVEnvConfig(boost::shared_ptr<const KRLEnvConfig> config) : config_(std::move(config)) {}
    virtual ~KRLVEnvConfig() = default;

    // The whole configuration (empty when the view has none).
    const KRLEnvConfig& getEnvConfig() const;

    // The resource settings: every key that no getter of this view or of KRLEnvConfig reads, VEID aside.
    int32_t getQoSes(KRLOptionalProperty<std::set<KRLQoS>>& out) const;

protected:
    // The key's value; false when the configuration has no such key.
    bool value(const char* key, std::string* text) const;

    boost::shared_ptr<const KRLEnvConfig> config_;
};

// A container configuration: the container number is its VEID (its CTID). Booleans read "yes" and "no".
class KRAEnvConfig : public KRLVEnvConfig {
public:
    using KRLVEnvConfig::KRLVEnvConfig;
    // KRL_OK and the number when the configuration names one.
    int32_t getVeid(int32_t& veid) const;
    // Sets VEID in this view's own copy of the configuration.
    void setVeid(int32_t veid);
    int32_t getOfflineManagement(KRLOptionalProperty<bool>& out) const;                 // OFFLINE_MANAGEMENT
    int32_t getOfflineServices(KRLOptionalProperty<std::set<std::string>>& out) const;  // OFFLINE_SERVICE
    int32_t getOnBoot(KRLOptionalProperty<bool>& out) const;                            // ONBOOT
    int32_t getOsTemplate(KRLOptionalProperty<KRATemplate>& out) const;                 // OSTEMPLATE
    int32_t getVERootVar(KRLOptionalProperty<std::string>& out) const;                  // VE_ROOT
    int32_t getVEPrivateVar(KRLOptionalProperty<std::string>& out) const;               // VE_PRIVATE
    int32_t getDistribution(KRLOptionalProperty<KRADistribution>& out) const;           // DISTRIBUTION
    int32_t getTemplates(KRLOptionalProperty<std::vector<KRATemplate>>& out) const;     // TEMPLATES

private:
    int32_t getBool(const char* key, KRLOptionalProperty<bool>& out) const;
    int32_t getText(const char* key, KRLOptionalProperty<std::string>& out) const;
};

#endif  // KRL_KRL_ENV_CONFIG_H_
