#ifndef KRL_KRL_CONNECTION_INFO_H_
#define KRL_KRL_CONNECTION_INFO_H_

#include <boost/optional.hpp>
#include <string>

#include "krl/krl_eid.h"

// A login (optional: a text and whether it is set) and its password.
class KRLAuthName {
public:
    KRLAuthName() = default;
    KRLAuthName(std::string login, std::string password)
        : login_(std::move(login)), password_(std::move(password)) {}
    ~KRLAuthName();  // overwrites the password

    bool hasLogin() const { return login_.has_value(); }
    std::string getLogin() const { return login_.value_or(""); }
    void setLogin(const std::string& login) { login_ = login; }
    const std::string& getPassword() const { return password_; }
    void setPassword(const std::string& password);  // overwrites the replaced password

private:
    boost::optional<std::string> login_;
    std::string password_;
};

// The transport of the local agent's endpoint and its address text.
extern const char* const kKRLLocalTransport;  // "NamedPipe"
extern const char* const kKRLLocalAddress;    // "\\.\pipe\krlnpipe.sock"

// How to reach an agent: transport, address, login, password and realm. The local agent is reached through
// transport "NamedPipe" at the address kKRLLocalAddress; any other address is an agent's host or IP.
class KRLConnectionInfo {
public:
    KRLConnectionInfo() = default;
    KRLConnectionInfo(const std::string& address, const std::string& login, const std::string& password,
                      const KRLGUIDBase& realm = KRLRealm::systemRealmID);
    virtual ~KRLConnectionInfo();  // overwrites the password

    const std::string& getTransport() const { return transport_; }
    void setTransport(const std::string& transport) { transport_ = transport; }
    const std::string& getAddress() const { return address_; }
    void setAddress(const std::string& address) { address_ = address; }
    const std::string& getLogin() const { return login_; }
    void setLogin(const std::string& login) { login_ = login; }
    const std::string& getPassword() const { return password_; }
    void setPassword(const std::string& password);  // overwrites the replaced password
    const KRLGUIDBase& getRealm() const { return realm_; }

    // Takes the login and password of one-time credentials.
    void setAuthName(const KRLAuthName& name);

    // The certificate fingerprint the agent at the address must present to an agent that reaches it; empty:
    // the one the user's known nodes hold for the address.
    const std::string& getFingerprint() const { return fingerprint_; }
    void setFingerprint(const std::string& fingerprint) { fingerprint_ = fingerprint; }

    // The environment reached through the local agent's server group; invalid for a direct connection.
    virtual KRLEID getServerGroupMember() const { return KRLEID(); }

private:
    std::string transport_;
    std::string address_;
    std::string login_;
    std::string password_;
    std::string fingerprint_;
    KRLGUIDBase realm_;
};

// A server-group member reached through the local agent, named by its EID; it carries no credentials.
class KRLAgentConnectionInfo : public KRLConnectionInfo {
public:
    explicit KRLAgentConnectionInfo(const KRLEID& member) : member_(member) {}
    KRLEID getServerGroupMember() const override { return member_; }

private:
    KRLEID member_;
};

#endif  // KRL_KRL_CONNECTION_INFO_H_
