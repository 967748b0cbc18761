/*
 * Turns a key-value file into the node's settings, laying one entry after another over the
 * defaults. loadNodeSettings offers an entry first to the table in readAccessLimit and, when that
 * doesn't take it, compares its key with the remaining names; limits go through parseLimit and
 * lists through splitWords. The first refused value ends the load with the settings perhaps partly
 * filled, so they are meaningful only on success. The check that spans two keys waits until the
 * entries have been read, so their order doesn't matter.
 */
#include "agent/node/node_settings.h"

#include <limits.h>
#include <unistd.h>

#include "agent/base/log.h"
#include "base/kv_file.h"
#include "util/agent_address.h"

namespace kragent {

using base::ErrorCode;
using base::KeyValue;
using base::readKeyValueFile;
using base::Status;

namespace {

std::string machineHostName() {
    // The zeroed buffer is one byte longer than the size passed on, so the name ends in a NUL even
    // if it was cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

// A limit's value: a whole number not below `least`, small enough for any duration in seconds.
bool parseLimit(const std::string& text, int least, int* value) {
    // Nine digits at most keep std::stoi within an int: 999999999 fits, while ten digits could
    // overflow and make it throw. Signs and blanks are refused, but leading zeros pass, so "007"
    // is 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::stoi(text);
    // `value` is written even when the number is below `least`; the callers therefore parse into a
    // local and copy it only on success.
    return *value >= least;
}

// A whole number from 1 to `most`, as the limits on TCP clients take.
Status readLimit(const std::string& path, const KeyValue& entry, int most, int* value) {
    int number = 0;
    if (!parseLimit(entry.value, 1, &number) || number > most) {
        return Status::error(
            ErrorCode::kInvalidArgument,
            path + ": " + entry.key + " must be a whole number from 1 to " + std::to_string(most));
    }
    *value = number;
    return Status();
}

// Takes the entry when it names an access limit (`taken`); a value that is no such limit makes the error.
Status readAccessLimit(const std::string& path, const KeyValue& entry, AccessLimits* limits, bool* taken) {
    struct Limit {
        const char* key;
        int least;
        int* count;
        std::chrono::seconds* duration;
    };
    // Each row has the key, its least value and exactly one target, a count or a duration, with
    // the other pointer null. Only LOGIN_QUEUE and LOGIN_DELAY accept 0. A new access limit needs
    // just a row here.
    const Limit table[] = {
        {"LOGIN_QUEUE", 0, &limits->loginQueue, nullptr},
        {"LOGIN_DELAY", 0, nullptr, &limits->loginDelay},
        {"LOGIN_FAILURES", 1, &limits->loginFailures, nullptr},
        {"LOGIN_LOCK", 1, nullptr, &limits->loginLock},
        {"SESSIONS", 1, &limits->sessions, nullptr},
        {"USER_SESSIONS", 1, &limits->userSessions, nullptr},
        {"SESSION_IDLE", 1, nullptr, &limits->sessionIdle},
        {"ONE_TIME_CREDENTIALS", 1, &limits->oneTimeCredentials, nullptr},
    };
    *taken = false;
    for (const Limit& limit : table) {
        if (entry.key != limit.key) continue;
        *taken = true;
        int value = 0;
        if (!parseLimit(entry.value, limit.least, &value)) {
            return Status::error(
                ErrorCode::kInvalidArgument,
                path + ": " + entry.key + " must be a whole number" + (limit.least > 0 ? " above 0" : ""));
        }
        if (limit.count != nullptr) *limit.count = value;
        if (limit.duration != nullptr) *limit.duration = std::chrono::seconds(value);
    }
    return Status();
}

}  // namespace

Status loadNodeSettings(const std::string& path, NodeSettings* settings) {
    *settings = NodeSettings();
    std::vector<KeyValue> entries;
    std::string notice;
    Status status = readKeyValueFile(path, &entries, &notice);
    // A missing file is no error: the load goes on to the fallback for the name at the end.
    if (!status.ok() && !status.is(ErrorCode::kNotFound)) return status;
    if (!notice.empty()) logLine(notice);
    for (const KeyValue& entry : entries) {
        bool limit = false;
        status = readAccessLimit(path, entry, &settings->access, &limit);
        if (!status.ok()) return status;
        if (limit) continue;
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
            // The longest deadline is an hour: 3600 is taken, 0 and 3601 are refused.
            Status limit = readLimit(
                path, entry, 3600,
                entry.key == "HANDSHAKE_DEADLINE" ? &settings->handshakeDeadline : &settings->loginDeadline);
            if (!limit.ok()) return limit;
        } else if (entry.key == "CEPH_CONF") {
            // An empty value is refused as well, whereas the TLS paths above are stored as given,
            // relative or not.
            if (entry.value.empty() || entry.value[0] != '/')
                return Status::error(ErrorCode::kInvalidArgument,
                                     path + ": CEPH_CONF must be an absolute path");
            settings->pools.cephConf = entry.value;
        } else if (entry.key == "CEPH_TIMEOUT" || entry.key == "CEPH_LEASE") {
            Status limit = readLimit(path, entry, 3600,
                                     entry.key == "CEPH_TIMEOUT" ? &settings->pools.timeoutSeconds
                                                                 : &settings->pools.leaseSeconds);
            if (!limit.ok()) return limit;
        } else if (entry.key == "GROUP_MASTER" || entry.key == "GROUP_MEMBERS") {
            // An empty value gives no words and passes: GROUP_MASTER then becomes empty, which
            // inGroup() treats as not given.
            std::vector<std::string> words = splitWords(entry.value);
            if (entry.key == "GROUP_MASTER" && words.size() > 1) {
                return Status::error(ErrorCode::kInvalidArgument,
                                     path + ": GROUP_MASTER must be one address");
            }
            // The words are checked before the settings change, so one bad address refuses the
            // entire list.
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
    // The two results differ only when exactly one of the files is named; both or neither pass.
    if (settings->tlsCertificate.empty() != settings->tlsKey.empty()) {
        return Status::error(ErrorCode::kInvalidArgument,
                             path + ": TLS_CERTIFICATE and TLS_KEY must be given together");
    }
    // This also covers a NAME that is present but empty.
    if (settings->name.empty()) settings->name = machineHostName();
    return Status();
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    // For " a  b" the first round finds "a" at 1 to 2, and the second starts at 2, skips both
    // blanks and takes "b" at 4 to 5. Trailing blanks end the loop through the break, without
    // adding an empty word.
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
