#ifndef KRL_KRL_DS_LOCATION_H_
#define KRL_KRL_DS_LOCATION_H_

#include <cstdint>
#include <string>

#include "krl/krl_connection_info.h"
#include "krl/krl_ds_configuration.h"

// A storage folder that a request names instead of the node's configured one: its kind, its path and,
// for a share, the credentials that reach it.
struct KRLDSLocation {
    int32_t kind = KRL_DS_KIND_LOCAL;
    std::string path;
    KRLAuthName authName;
};

#endif  // KRL_KRL_DS_LOCATION_H_
