/*
 * Answers lookups on an environment's stored configuration: a getter either fills the caller's
 * property and returns KRL_OK, or returns KRL_NOT_SET and leaves it alone. The container number
 * has no field of its own; getVeid parses it on each call from the VEID text that getValue finds.
 */
#include "krl/krl_env.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// Fills a property that is set when its value is not empty; an unset property leaves `out` as it was.
template <class T>
int32_t fillIfNotEmpty(const T& value, KRLOptionalProperty<T>& out) {
    if (value.empty()) return KRL_NOT_SET;
    out.isSet = true;
    out.value = value;
    return KRL_OK;
}

}  // namespace

int32_t KRLEnvConfig::getName(KRLOptionalProperty<std::string>& out) const {
    return fillIfNotEmpty(name_, out);
}

int32_t KRLEnvConfig::getHostname(KRLOptionalProperty<std::string>& out) const {
    return fillIfNotEmpty(hostname_, out);
}

int32_t KRLEnvConfig::getAddresses(KRLOptionalProperty<std::vector<std::string>>& out) const {
    return fillIfNotEmpty(addresses_, out);
}

int32_t KRLEnvConfig::getValue(const std::string& key, KRLOptionalProperty<std::string>& out) const {
    auto found = values_.find(key);
    // Only a missing key is unset here: a key stored with an empty value returns KRL_OK, unlike an
    // empty name.
    if (found == values_.end()) return KRL_NOT_SET;
    out.isSet = true;
    out.value = found->second;
    return KRL_OK;
}

int32_t KRAEnvConfig::getVeid(int32_t& veid) const {
    KRLOptionalProperty<std::string> text;
    if (!config_ || config_->getValue("VEID", text) != KRL_OK) return KRL_NOT_SET;
    const std::string& digits = text.value;
    // Checked before strtoull, which would accept a sign or trailing text: "-1" and "12a" stop
    // here.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return KRL_NOT_SET;
    errno = 0;
    unsigned long long number = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || number > static_cast<unsigned long long>(std::numeric_limits<int32_t>::max())) {
        return KRL_NOT_SET;
    }
    veid = static_cast<int32_t>(number);
    return KRL_OK;
}
