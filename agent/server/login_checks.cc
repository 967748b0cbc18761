/*
 * Turns a login attempt into a gRPC status. Both member and user run their check through
 * throttled, which asks the login throttle about the peer's host first and reports the outcome
 * back to it. A password is tried against the one-time credentials, then against the user file,
 * and only the second needs a turn among the password checks. On the way a wrong password for an
 * existing login carries its own message, which user reads for its log line and replaces before
 * the client sees it.
 */
#include "agent/server/login_checks.h"

#include <chrono>

#include "agent/base/log.h"
#include "agent/core/peer_address.h"
#include "agent/group/group_proof_wire.h"
#include "agent/server/request_dispatcher.h"

namespace kragent {

using base::Status;

namespace {

constexpr char kInvalidCredentials[] = "invalid credentials";
// Must stay different from the text above: user compares the message with it to learn that the
// login exists.
constexpr char kInvalidPassword[] = "invalid password";

}  // namespace

grpc::Status LoginChecks::member(const grpc::ServerContext& context, const krl::wire::GroupProof& proof) {
    grpc::Status status = throttled(context, [&] {
        // Without a group the proof counts as a wrong key, so the client gets the same refusal and
        // the throttle the same failure. Only the log line tells the two apart.
        GroupTrust::Check check =
            core_.group ? core_.group->trust().verify(groupProofFromWire(proof), GroupTrust::now())
                        : GroupTrust::Check::kWrongKey;
        if (check == GroupTrust::Check::kAccepted) return grpc::Status::OK;
        logLine("server group login from " + peerAddress(context) + " refused: " +
                (core_.group ? GroupTrust::describe(check) : "the node belongs to no server group"));
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kInvalidCredentials);
    });
    if (status.ok()) logLine("server group member logged in from " + peerAddress(context));
    return status;
}

grpc::Status LoginChecks::user(const grpc::ServerContext& context, const std::string& login,
                               const std::string& password, std::shared_ptr<TransferScope>* scope) {
    grpc::Status status =
        throttled(context, [&] { return checkCredentials(context, login, password, scope); });
    // Refusals before a check are counted by the throttle and the password checks, not logged one by one.
    // Only a login known to be a user's is logged: any other may be a password typed into the wrong field,
    // also when the users can't be read.
    if (status.ok() || status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) return status;
    // Also true for a one-time login with a wrong password, since checkCredentials gives that the
    // same message.
    bool known = status.error_message() == kInvalidPassword;
    logLine("login of " + (known ? "\"" + login + "\"" : std::string("an unknown user")) + " from " +
            peerAddress(context) + " refused: " + status.error_message());
    // The client is not told which logins exist.
    return known ? grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kInvalidCredentials) : status;
}

grpc::Status LoginChecks::throttled(const grpc::ServerContext& context,
                                    const std::function<grpc::Status()>& check) {
    const std::string host = peerHost(context);
    std::chrono::seconds wait;
    if (!core_.loginThrottle.admit(host, LoginThrottle::Clock::now(), &wait)) {
        // Returns before the check runs, so an attempt turned away here is not reported as one
        // more failure.
        return grpc::Status(
            grpc::StatusCode::RESOURCE_EXHAUSTED,
            "too many failed logins from this address; try again in " + std::to_string(wait.count()) + " s");
    }
    grpc::Status status = check();
    // Only refused credentials are reported as a failure. A busy agent (RESOURCE_EXHAUSTED) or an
    // unreadable user file (INTERNAL) says nothing about the password, so neither branch runs.
    if (status.ok()) {
        core_.loginThrottle.succeeded(host, LoginThrottle::Clock::now());
    } else if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED) {
        core_.loginThrottle.failed(host, LoginThrottle::Clock::now());
    }
    return status;
}

grpc::Status LoginChecks::checkCredentials(const grpc::ServerContext& context, const std::string& login,
                                           const std::string& password,
                                           std::shared_ptr<TransferScope>* scope) {
    // An accepted or a wrong one-time password settles the login here; only a login unknown to the
    // one-time credentials goes on to the user file.
    switch (core_.oneTime.consume(login, password, scope)) {
        case OneTimeCredentials::Check::kAccepted:
            return grpc::Status::OK;
        case OneTimeCredentials::Check::kWrongPassword:
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kInvalidPassword);
        case OneTimeCredentials::Check::kUnknownLogin:
            break;
    }
    // The turn lives until the function returns, so it spans the whole user file check below.
    PasswordChecks::Turn turn(core_.passwordChecks, throttleKey(peerHost(context)));
    if (!turn.granted()) {
        return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                            "the agent is busy checking other logins; try again");
    }
    UserFile::Check check;
    Status status = core_.faults.apply(kPasswordCheckOperation, [&context] { return context.IsCancelled(); });
    if (status.ok()) status = core_.users.verify(login, password, &check);
    if (!status.ok()) {
        logLine("can't check a login: " + status.message());
        return grpc::Status(grpc::StatusCode::INTERNAL, "the agent can't check logins now");
    }
    switch (check) {
        case UserFile::Check::kAccepted:
            return grpc::Status::OK;
        case UserFile::Check::kWrongPassword:
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kInvalidPassword);
        case UserFile::Check::kUnknownUser:
            break;
    }
    // The generic text makes user treat the login as unknown and keep it out of the log.
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kInvalidCredentials);
}

}  // namespace kragent
