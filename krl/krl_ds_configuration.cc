/*
 * Stores and wipes the folder's password; even an empty one counts as set.
 */
#include "krl/krl_ds_configuration.h"

#include "util/secret.h"

KRLDSConfiguration::~KRLDSConfiguration() { wipeSecret(password_); }

void KRLDSConfiguration::setPassword(const std::string& password) {
    replaceSecret(password_, password);
    hasPassword_ = true;
}
