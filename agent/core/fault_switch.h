#ifndef AGENT_CORE_FAULT_SWITCH_H_
#define AGENT_CORE_FAULT_SWITCH_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/status.h"

namespace kragent {

// Faults injected into named operations for tests, off unless given on the command line as OP:ACTION, where
// OP is a request's operation name (get_storage_config...), the login's or its password check's, and ACTION
// is "fail", "fail=KIND" (an error of that kind: not_found, invalid_argument... as ErrorCode names it),
// "delay=MS" or "drop". Several faults of one operation apply in the order given. Immutable once parsed; any
// thread.
class FaultSwitch {
public:
    // False with `error` set when a spec is malformed or names an operation not in `operations`.
    bool parse(const std::vector<std::string>& specs, const std::set<std::string>& operations,
               std::string* error);

    bool empty() const { return faults_.empty(); }
    std::string describe() const;

    // Applies the operation's faults: a delay waits (ending early, as cancelled, when `cancelled` says so),
    // "fail" returns the injected failure (kFailed unless the fault names its kind), "drop" ends the process
    // at once with status 1.
    base::Status apply(const std::string& operation, const std::function<bool()>& cancelled) const;

private:
    struct Fault {
        enum class Action { kFail, kDelay, kDrop } action;
        int delayMs = 0;
        base::ErrorCode error = base::ErrorCode::kFailed;  // of kFail
    };

    std::map<std::string, std::vector<Fault>> faults_;
    std::vector<std::string> specs_;
};

}  // namespace kragent

#endif  // AGENT_CORE_FAULT_SWITCH_H_
