/*
 * Defines the shared realm ID from the text "system" during static initialisation.
 */
#include "krl/krl_eid.h"

const KRLGUIDBase KRLRealm::systemRealmID("system");
