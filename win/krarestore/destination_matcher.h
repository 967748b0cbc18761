#ifndef WIN_KRARESTORE_DESTINATION_MATCHER_H_
#define WIN_KRARESTORE_DESTINATION_MATCHER_H_

#include <cstdint>
#include <string>

#include "krl/krl_eid.h"
#include "krl/krl_env.h"

// Finds the container of a file restore among a node's environments: an all-digit word by its container
// number (so 0101 is container 101), any other word by its name, its identifying text or its host name,
// in that order.
class DestinationMatcher {
public:
    // `parent`: the node whose containers qualify; `text`: the container word.
    DestinationMatcher(const KRLEID& parent, const std::string& text);

    bool matches(const KRLEnv& environment) const;

    KRLEID parent;
    std::string text;
    uint32_t number = 0;
    bool byName = true;
};

#endif  // WIN_KRARESTORE_DESTINATION_MATCHER_H_
