#include "agent/node/node_settings.h"

#include <limits.h>
#include <unistd.h>

#include "agent/base/kv_file.h"
#include "agent/base/log.h"
#include "util/agent_address.h"

namespace kragent {
namespace {

std::string machineHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

// A whole number from 1 to `most`, as the limits on TCP clients take.
Status readLimit(const std::string& path, const KeyValue& entry, int most, int* value) {
    const std::string& text = entry.value;
    bool digits =
        !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    long number = digits ? std::stol(text) : 0;
    if (number < 1 || number > most) {
        return Status::error(
            ErrorCode::kInvalidArgument,
            path + ": " + entry.key + " must be a whole number from 1 to " + std::to_string(most));
    }
    *value = static_cast<int>(number);
    return Status();
}

}  // namespace

Status loadNodeSettings(const std::string& path, NodeSettings* settings) {
    *settings = NodeSettings();
    std::vector<KeyValue> entries;
    std::string notice;
    Status status = readKeyValueFile(path, &entries, &notice);
    if (!status.ok() && !status.is(ErrorCode::kNotFound)) return status;
    if (!notice.empty()) logLine(notice);
    for (const KeyValue& entry : entries) {
        if (entry.key == "NAME") {
            settings->name = entry.value;
        } else if (entry.key == "HOSTNAME") {
            settings->hostname = entry.value;
        } else if (entry.key == "ADDRESSES") {
            settings->addresses = splitWords(entry.value);
        } else if (entry.key == "TLS_CERTIFICATE") {
            settings->tlsCertificate = entry.value;
        } else if (entry.key == "TLS_KEY") {
            settings->tlsKey = entry.value;
        } else if (entry.key == "TLS_CA") {
            settings->tlsCa = entry.value;
        } else if (entry.key == "MAX_CONNECTIONS" || entry.key == "MAX_CONNECTIONS_PER_ADDRESS") {
            Status limit = readLimit(path, entry, 1000000,
                                     entry.key == "MAX_CONNECTIONS" ? &settings->maxConnections
                                                                    : &settings->maxConnectionsPerAddress);
            if (!limit.ok()) return limit;
        } else if (entry.key == "HANDSHAKE_DEADLINE" || entry.key == "LOGIN_DEADLINE") {
            Status limit = readLimit(
                path, entry, 3600,
                entry.key == "HANDSHAKE_DEADLINE" ? &settings->handshakeDeadline : &settings->loginDeadline);
            if (!limit.ok()) return limit;
        } else if (entry.key == "GROUP_MASTER" || entry.key == "GROUP_MEMBERS") {
            std::vector<std::string> words = splitWords(entry.value);
            if (entry.key == "GROUP_MASTER" && words.size() > 1) {
                return Status::error(ErrorCode::kInvalidArgument,
                                     path + ": GROUP_MASTER must be one address");
            }
            for (const std::string& word : words) {
                if (!isAgentAddress(word)) {
                    return Status::error(
                        ErrorCode::kInvalidArgument,
                        path + ": " + entry.key + ": \"" + word + "\" is not a host name or IP address");
                }
            }
            if (entry.key == "GROUP_MASTER") {
                settings->groupMaster = words.empty() ? std::string() : words[0];
            } else {
                settings->groupMembers = words;
            }
        }
    }
    if (settings->tlsCertificate.empty() != settings->tlsKey.empty()) {
        return Status::error(ErrorCode::kInvalidArgument,
                             path + ": TLS_CERTIFICATE and TLS_KEY must be given together");
    }
    if (settings->name.empty()) settings->name = machineHostName();
    return Status();
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t begin = text.find_first_not_of(" \t", pos);
        if (begin == std::string::npos) break;
        size_t end = text.find_first_of(" \t", begin);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(begin, end - begin));
        pos = end;
    }
    return words;
}

}  // namespace kragent
