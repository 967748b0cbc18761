/*
 * Defines the local endpoint's transport and address texts, and overwrites the passwords of logins
 * and connections when they are replaced or their record is destroyed.
 */
#include "krl/krl_connection_info.h"

#include "proto/transport.h"
#include "util/secret.h"

const char* const kKRLLocalTransport = "NamedPipe";
const char* const kKRLLocalAddress = kLocalEndpointAddress;

KRLAuthName::~KRLAuthName() { wipeSecret(password_); }

void KRLAuthName::setPassword(const std::string& password) { replaceSecret(password_, password); }

KRLConnectionInfo::KRLConnectionInfo(const std::string& address, const std::string& login,
                                     const std::string& password, const KRLGUIDBase& realm)
    : address_(address), login_(login), password_(password), realm_(realm) {}

KRLConnectionInfo::~KRLConnectionInfo() { wipeSecret(password_); }

void KRLConnectionInfo::setPassword(const std::string& password) { replaceSecret(password_, password); }

void KRLConnectionInfo::setAuthName(const KRLAuthName& name) {
    login_ = name.getLogin();
    // Uses the setter, not a plain assignment, so that the old password is overwritten. A name
    // without a login leaves login_ empty.
    setPassword(name.getPassword());
}
