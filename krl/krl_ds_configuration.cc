#include "krl/krl_ds_configuration.h"

#include "krl/secret.h"

KRLDSConfiguration::~KRLDSConfiguration() { wipeSecret(password_); }
