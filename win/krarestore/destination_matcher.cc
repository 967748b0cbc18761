/*
 * Decides whether an environment is the container named on the command line. The constructor
 * settles once whether the word is a number or a name, and matches then compares accordingly,
 * after ruling out other nodes' environments.
 */
#include "win/krarestore/destination_matcher.h"

#include <boost/shared_ptr.hpp>
#include <cstdlib>

#include "krl/krl_env_config.h"

DestinationMatcher::DestinationMatcher(const KRLEID& parent, const std::string& text)
    : parent(parent), text(text) {
    if (text.find_first_not_of("0123456789") != std::string::npos) return;
    char* end = nullptr;
    number = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 10));
    // An empty word passes the digit test above but converts nothing, so it is still treated as a
    // name; "0101" is read in base 10 as 101.
    byName = end == text.c_str();
}

bool DestinationMatcher::matches(const KRLEnv& environment) const {
    if (environment.getParentEID() != parent) return false;
    boost::shared_ptr<const KRLEnvConfig> config = environment.getConfig();
    if (!byName) {
        int32_t veid = 0;
        return KRAEnvConfig(config).getVeid(veid) == KRL_OK && static_cast<uint32_t>(veid) == number;
    }
    KRLOptionalProperty<std::string> name;
    if (config && config->getName(name) == KRL_OK && !name.value.empty() && name.value == text) return true;
    if (environment.toString() == text) return true;
    KRLOptionalProperty<std::string> hostname;
    return config && config->getHostname(hostname) == KRL_OK && !hostname.value.empty() &&
           hostname.value == text;
}
