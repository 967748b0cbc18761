#ifndef KRL_KRL_DS_CONFIGURATION_H_
#define KRL_KRL_DS_CONFIGURATION_H_

#include <cstdint>
#include <string>

#include "krl/krl_connection_info.h"
#include "proto/wire_codes.h"

// Kinds of storage folder.
enum : int32_t {
    KRL_DS_KIND_LOCAL = static_cast<int32_t>(krl::wire::StorageKind::kLocal),
    KRL_DS_KIND_SHARE = static_cast<int32_t>(krl::wire::StorageKind::kShare),
};

// The backup storage folder of a node: a local path, or a network share (KRL_DS_KIND_SHARE) reached with
// the stored login and password. An agent never sends the stored password back: a configuration read from an
// agent has none, and a configuration sent to an agent replaces the stored password only when one was set
// here.
class KRLDSConfiguration {
public:
    ~KRLDSConfiguration();  // overwrites the password

    int32_t kind = KRL_DS_KIND_LOCAL;
    std::string path;
    KRLAuthName authName;

    const std::string& getPassword() const { return password_; }
    bool hasPassword() const { return hasPassword_; }
    void setPassword(const std::string& password);  // overwrites the replaced password

private:
    std::string password_;
    bool hasPassword_ = false;
};

#endif  // KRL_KRL_DS_CONFIGURATION_H_
