/*
 * Parses OP:ACTION texts into a list of faults per operation and carries them out when an
 * operation asks. parse() fills faults_, which apply() walks, and specs_, the accepted texts that
 * describe() joins. apply() reads without a lock, so parsing must be finished before other threads
 * call it.
 */
#include "agent/core/fault_switch.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent/base/log.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

// Accepts digits only, so a sign, a blank or a unit is refused. The limit of seven digits keeps
// the value at 9999999 or less, well inside an int; "250" builds up as 2, 25, 250.
bool parseDelay(const std::string& text, int* ms) {
    if (text.empty() || text.size() > 7) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *ms = value;
    return true;
}

// The error a "fail=KIND" fault answers with.
bool parseErrorKind(const std::string& text, ErrorCode* code) {
    static const std::map<std::string, ErrorCode> kinds = {
        {"failed", ErrorCode::kFailed},
        {"unknown_operation", ErrorCode::kUnknownOperation},
        {"invalid_argument", ErrorCode::kInvalidArgument},
        {"not_found", ErrorCode::kNotFound},
        {"cancelled", ErrorCode::kCancelled},
        {"busy", ErrorCode::kBusy},
        {"denied", ErrorCode::kDenied},
    };
    auto found = kinds.find(text);
    // An unknown kind leaves *code alone, and parse() then falls through to its message about the
    // action.
    if (found == kinds.end()) return false;
    *code = found->second;
    return true;
}

}  // namespace

bool FaultSwitch::parse(const std::vector<std::string>& specs, const std::set<std::string>& operations,
                        std::string* error) {
    for (const std::string& spec : specs) {
        size_t colon = spec.find(':');
        // Without a colon this is the whole text, which the next test refuses.
        std::string operation = spec.substr(0, colon);
        if (colon == std::string::npos || operations.count(operation) == 0) {
            *error = "--fault " + spec + ": expected OP:ACTION with a known operation";
            return false;
        }
        std::string action = spec.substr(colon + 1);
        // Starts with kFailed as its error: a plain "fail" keeps that, while "fail=busy" has it
        // replaced inside the condition below.
        Fault fault;
        if (action == "fail") {
            fault.action = Fault::Action::kFail;
        } else if (action.compare(0, 5, "fail=") == 0 && parseErrorKind(action.substr(5), &fault.error)) {
            fault.action = Fault::Action::kFail;
        } else if (action == "drop") {
            fault.action = Fault::Action::kDrop;
        } else if (action.compare(0, 6, "delay=") == 0 && parseDelay(action.substr(6), &fault.delayMs)) {
            fault.action = Fault::Action::kDelay;
        } else {
            *error = "--fault " + spec + ": the action must be fail, fail=KIND, delay=MS or drop";
            return false;
        }
        faults_[operation].push_back(fault);
        specs_.push_back(spec);
    }
    return true;
}

std::string FaultSwitch::describe() const {
    std::string text;
    for (const std::string& spec : specs_) text += (text.empty() ? "" : " ") + spec;
    return text;
}

Status FaultSwitch::apply(const std::string& operation, const std::function<bool()>& cancelled) const {
    auto found = faults_.find(operation);
    if (found == faults_.end()) return Status();
    // With "delay=200" before "fail" the call waits 200 ms and then fails; faults listed after a
    // "fail" or a "drop" are not reached.
    for (const Fault& fault : found->second) {
        switch (fault.action) {
            case Fault::Action::kFail:
                return Status::error(fault.error, "injected failure");
            case Fault::Action::kDrop:
                // Logged first, because _exit ends the process without running destructors or exit
                // handlers.
                logLine("injected fault: dropping during " + operation);
                ::_exit(1);
            case Fault::Action::kDelay: {
                logLine("injected fault: delaying " + operation);
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.delayMs);
                // Sleeps in 5 ms steps rather than once, so that a cancellation is noticed during
                // a long delay. A delay of 0 skips the loop.
                while (std::chrono::steady_clock::now() < end) {
                    if (cancelled()) return Status::error(ErrorCode::kCancelled, "cancelled");
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // Leaves the switch, not the loop: the next fault still applies.
                break;
            }
        }
    }
    return Status();
}

}  // namespace kragent
