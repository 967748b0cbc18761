#include "krl/krl_connection_info.h"

#include "krl/secret.h"

const char* const kKRLLocalTransport = "NamedPipe";
const char* const kKRLLocalAddress = "\\\\.\\pipe\\krlnpipe.sock";

KRLAuthName::~KRLAuthName() { wipeSecret(password_); }

KRLConnectionInfo::KRLConnectionInfo(const std::string& address, const std::string& login,
                                     const std::string& password, const KRLGUIDBase& realm)
    : address_(address), login_(login), password_(password), realm_(realm) {}

KRLConnectionInfo::~KRLConnectionInfo() { wipeSecret(password_); }

void KRLConnectionInfo::setAuthName(const KRLAuthName& name) {
    login_ = name.getLogin();
    password_ = name.getPassword();
}
