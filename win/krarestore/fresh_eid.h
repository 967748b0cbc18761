#ifndef WIN_KRARESTORE_FRESH_EID_H_
#define WIN_KRARESTORE_FRESH_EID_H_

#include "krl/krl_eid.h"

// A new random (version 4) UUID as an environment ID, for a container restored under a new container ID.
KRLEID freshEid();

#endif  // WIN_KRARESTORE_FRESH_EID_H_
