#ifndef AGENT_CORE_AGENT_OPTIONS_H_
#define AGENT_CORE_AGENT_OPTIONS_H_

#include <string>
#include <vector>

namespace kragent {

// The agent's command line:
//   kragent --root DIR [--runtime-dir RDIR] [--listen IP]... [--fault OP:ACTION]...
//   kragent --root DIR user add LOGIN
//   kragent --root DIR group init
//   kragent --root DIR storage check [--read-data] [FOLDER]
//   kragent --help | --version
struct AgentOptions {
    enum class Command { kServe, kUserAdd, kGroupInit, kStorageCheck, kHelp, kVersion };

    Command command = Command::kServe;
    std::string root;        // absolute
    std::string runtimeDir;  // --runtime-dir, else $KRL_RUNTIME_DIR, else /run/kragent
    std::vector<std::string> listen;
    std::vector<std::string> faults;  // OP:ACTION texts, checked when the agent starts
    std::string userLogin;
    bool readData = false;      // storage check --read-data
    std::string storageFolder;  // storage check FOLDER (absolute); empty: the node's configured one
};

// Parses argv; false with `error` set on a malformed command line.
bool parseAgentOptions(int argc, char** argv, AgentOptions* options, std::string* error);

// The usage text, ending with a line end.
extern const char kAgentUsage[];

}  // namespace kragent

#endif  // AGENT_CORE_AGENT_OPTIONS_H_
