#include "proto/connect_failure.h"

#include <cctype>

std::string connectFailureReason(const grpc::Status& status) {
    const std::string& message = status.error_message();
    // Something that takes the connection but never answers as an agent: the deadline or the keepalive
    // ends it.
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED ||
        message.find("keepalive watchdog timeout") != std::string::npos) {
        return "timed out";
    }
    if (message.find("DNS resolution failed") != std::string::npos) return "unknown host";
    // gRPC's text ends with the system's error text ("...: Failed to connect to remote host: Connection
    // refused").
    size_t separator = message.rfind(": ");
    std::string reason = separator == std::string::npos ? message : message.substr(separator + 2);
    if (reason.empty()) return "unreachable";
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}
