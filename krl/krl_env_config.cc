/*
 * Turns the stored KEY="value" texts of a configuration into typed properties. KRLEnvConfig owns
 * the texts, and KRLVEnvConfig and KRAEnvConfig are views that reach them through the protected
 * value() helper, which also covers a view without a configuration. Getters parse on every call
 * and cache nothing, so a changed value shows at the next read. The configuration may be shared
 * between views, so setVeid writes to a fresh copy and leaves the shared one unchanged.
 */
#include "krl/krl_env_config.h"

#include <boost/make_shared.hpp>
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

// Marks the property set even when the value is empty, so a key stored with an empty text still
// yields KRL_OK.
template <class T>
int32_t fill(T value, KRLOptionalProperty<T>& out) {
    out.isSet = true;
    out.value = std::move(value);
    return KRL_OK;
}

// Splits at runs of spaces and tabs and never yields an empty word: " a  b " gives "a" and "b",
// and a blank text gives an empty list.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    size_t at = 0;
    for (;;) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string::npos) return found;
        size_t end = text.find_first_of(" \t", at);
        found.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // After a word that ends the text this is npos; the next search from npos finds nothing,
        // which ends the loop.
        at = end;
    }
}

// Later slashes stay in the version: "a/1/2" gives name "a" and version "1/2".
KRATemplate parseTemplate(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return {text, ""};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

// The keys that a getter other than getQoSes reads, VEID included.
const std::set<std::string>& namedKeys() {
    // A getter added for another key needs that key here too, or getQoSes will also report it as a
    // resource setting.
    static const std::set<std::string> keys = {
        "DESCRIPTION",        "DISTRIBUTION",    "HOSTNAME", "IP_ADDRESS", "NAME",      "NAMESERVER",
        "OFFLINE_MANAGEMENT", "OFFLINE_SERVICE", "ONBOOT",   "OSTEMPLATE", "TEMPLATES", "VEID",
        "VE_PRIVATE",         "VE_ROOT"};
    return keys;
}

}  // namespace

int32_t KRLEnvConfig::getName(KRLOptionalProperty<std::string>& out) const {
    return fillIfNotEmpty(name_, out);
}

int32_t KRLEnvConfig::getHostname(KRLOptionalProperty<std::string>& out) const {
    return fillIfNotEmpty(hostname_, out);
}

int32_t KRLEnvConfig::getAddresses(KRLOptionalProperty<std::vector<KRLIPAddress>>& out) const {
    if (addresses_.empty()) return KRL_NOT_SET;
    std::vector<KRLIPAddress> addresses;
    for (const std::string& address : addresses_) addresses.push_back({address});
    return fill(std::move(addresses), out);
}

int32_t KRLEnvConfig::getDescription(KRLOptionalProperty<std::string>& out) const {
    return getValue("DESCRIPTION", out);
}

int32_t KRLEnvConfig::getNameservers(KRLOptionalProperty<std::vector<std::string>>& out) const {
    auto found = values_.find("NAMESERVER");
    if (found == values_.end()) return KRL_NOT_SET;
    // A NAMESERVER that is present but blank gives a set property holding an empty list, not
    // KRL_NOT_SET.
    return fill(words(found->second), out);
}

int32_t KRLEnvConfig::getValue(const std::string& key, KRLOptionalProperty<std::string>& out) const {
    auto found = values_.find(key);
    if (found == values_.end()) return KRL_NOT_SET;
    return fill(found->second, out);
}

// Leaves *text untouched when it returns false, so callers test the result before they use the
// text.
bool KRLVEnvConfig::value(const char* key, std::string* text) const {
    KRLOptionalProperty<std::string> property;
    if (!config_ || config_->getValue(key, property) != KRL_OK) return false;
    *text = std::move(property.value);
    return true;
}

// The static empty object gives views without a configuration something to refer to. Don't keep
// the reference across setVeid, which replaces config_ and may free the object behind it.
const KRLEnvConfig& KRLVEnvConfig::getEnvConfig() const {
    static const KRLEnvConfig empty;
    return config_ ? *config_ : empty;
}

int32_t KRLVEnvConfig::getQoSes(KRLOptionalProperty<std::set<KRLQoS>>& out) const {
    if (!config_) return KRL_NOT_SET;
    std::set<KRLQoS> settings;
    for (const auto& entry : config_->values()) {
        // KRLQoS is ordered by id alone, but map keys are unique, so the set drops no setting.
        if (namedKeys().count(entry.first) == 0) settings.insert({entry.first, entry.second});
    }
    if (settings.empty()) return KRL_NOT_SET;
    return fill(std::move(settings), out);
}

int32_t KRAEnvConfig::getVeid(int32_t& veid) const {
    std::string digits;
    if (!value("VEID", &digits)) return KRL_NOT_SET;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return KRL_NOT_SET;
    // strtoull sets errno on overflow but doesn't clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long number = std::strtoull(digits.c_str(), nullptr, 10);
    // The largest number accepted is 2147483647; "2147483648" returns KRL_NOT_SET and veid keeps
    // its value.
    if (errno == ERANGE || number > static_cast<unsigned long long>(std::numeric_limits<int32_t>::max())) {
        return KRL_NOT_SET;
    }
    veid = static_cast<int32_t>(number);
    return KRL_OK;
}

// Copies the configuration, changes the copy and only then repoints config_, so other views of the
// old one keep their VEID. A negative number is stored as given, but getVeid then reports
// KRL_NOT_SET because of the minus sign.
void KRAEnvConfig::setVeid(int32_t veid) {
    auto own = boost::make_shared<KRLEnvConfig>(getEnvConfig());
    own->setValue("VEID", std::to_string(veid));
    config_ = own;
}

// Only the exact texts "yes" and "no" count: "YES" or an empty value is unset rather than false.
int32_t KRAEnvConfig::getBool(const char* key, KRLOptionalProperty<bool>& out) const {
    std::string text;
    if (!value(key, &text) || (text != "yes" && text != "no")) return KRL_NOT_SET;
    return fill(text == "yes", out);
}

int32_t KRAEnvConfig::getText(const char* key, KRLOptionalProperty<std::string>& out) const {
    std::string text;
    if (!value(key, &text)) return KRL_NOT_SET;
    return fill(std::move(text), out);
}

int32_t KRAEnvConfig::getOfflineManagement(KRLOptionalProperty<bool>& out) const {
    return getBool("OFFLINE_MANAGEMENT", out);
}

int32_t KRAEnvConfig::getOfflineServices(KRLOptionalProperty<std::set<std::string>>& out) const {
    std::string text;
    if (!value("OFFLINE_SERVICE", &text)) return KRL_NOT_SET;
    std::vector<std::string> services = words(text);
    // The set sorts the words and drops repeats: "b a b" becomes "a", "b".
    return fill(std::set<std::string>(services.begin(), services.end()), out);
}

int32_t KRAEnvConfig::getOnBoot(KRLOptionalProperty<bool>& out) const { return getBool("ONBOOT", out); }

int32_t KRAEnvConfig::getOsTemplate(KRLOptionalProperty<KRATemplate>& out) const {
    std::string text;
    if (!value("OSTEMPLATE", &text)) return KRL_NOT_SET;
    return fill(parseTemplate(text), out);
}

// The text comes back as stored; nothing inside it is expanded.
int32_t KRAEnvConfig::getVERootVar(KRLOptionalProperty<std::string>& out) const {
    return getText("VE_ROOT", out);
}

int32_t KRAEnvConfig::getVEPrivateVar(KRLOptionalProperty<std::string>& out) const {
    return getText("VE_PRIVATE", out);
}

int32_t KRAEnvConfig::getDistribution(KRLOptionalProperty<KRADistribution>& out) const {
    std::string text;
    if (!value("DISTRIBUTION", &text)) return KRL_NOT_SET;
    return fill(KRADistribution{text}, out);
}

int32_t KRAEnvConfig::getTemplates(KRLOptionalProperty<std::vector<KRATemplate>>& out) const {
    std::string text;
    if (!value("TEMPLATES", &text)) return KRL_NOT_SET;
    std::vector<KRATemplate> templates;
    // Keeps the order and repeats of the words: "x/1 y" gives "x" with version "1", then "y" with
    // an empty version.
    for (const std::string& word : words(text)) templates.push_back(parseTemplate(word));
    return fill(std::move(templates), out);
}
