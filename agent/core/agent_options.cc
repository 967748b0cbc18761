/*
 * Turns the command line into AgentOptions in two steps. One pass over the arguments stores the
 * options and collects the plain words; the words then choose the command, so options may stand
 * before, between or after them. Checks that need the whole line, such as the presence of --root,
 * come after the pass. The first error ends parsing and leaves the options partly filled.
 */
#include "agent/core/agent_options.h"

#include <unistd.h>

#include <cstdlib>

#include "agent/core/remote_space.h"
#include "proto/transport.h"
#include "util/agent_address.h"

namespace kragent {
namespace {

// Completes a relative path by text alone: in /srv, "a/../b" becomes "/srv/a/../b", with no links
// or dots resolved. An empty path stays empty, and a path stays relative when the working folder
// can't be read.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    // Given a null buffer, glibc's getcwd allocates the result, hence the free below.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return path;
    std::string result = std::string(cwd) + "/" + path;
    std::free(cwd);
    return result;
}

}  // namespace

const char kAgentUsage[] =
    "usage: kragent --root DIR [--runtime-dir RDIR] [--listen IP]... [--fault OP:ACTION]...\n"
    "       kragent --root DIR user add LOGIN   (reads the password from standard input)\n"
    "       kragent --root DIR group init       (makes the server group's key, to copy to every member)\n"
    "       kragent --root DIR storage check [--read-data] [FOLDER]\n"
    "                                           (checks a storage folder, by default the node's, changing "
    "nothing)\n"
    "       kragent --help | --version\n";

bool parseAgentOptions(int argc, char** argv, AgentOptions* options, std::string* error) {
    *options = AgentOptions();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Help and version end the pass at once, so they need no --root and nothing after them is
        // checked.
        if (arg == "--help" || arg == "-h") {
            options->command = AgentOptions::Command::kHelp;
            return true;
        }
        if (arg == "--version") {
            options->command = AgentOptions::Command::kVersion;
            return true;
        }
        if (arg == "--root" || arg == "--runtime-dir" || arg == "--listen" || arg == "--fault") {
            if (i + 1 == argc || argv[i + 1][0] == '\0') {
                *error = arg + " needs a value";
                return false;
            }
            std::string value = argv[++i];
            // A repeated --root or --runtime-dir keeps the last value, while --listen and --fault
            // add up.
            if (arg == "--root") {
                options->root = absolute(value);
            } else if (arg == "--runtime-dir") {
                options->runtimeDir = absolute(value);
            } else if (arg == "--listen") {
                if (!isIpAddress(value)) {
                    *error = "--listen " + value + ": not an IP address";
                    return false;
                }
                options->listen.push_back(value);
            } else {
                options->faults.push_back(value);
            }
        } else if (arg == "--read-data") {
            options->readData = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // A lone "-" gets here too, as a word.
            words.push_back(arg);
        }
    }
    if (options->root.empty()) {
        *error = "--root is required";
        return false;
    }
    // Without words the command stays kServe.
    if (!words.empty() && words[0] == "user") {
        // The count is tested first, so words[1] is read only when it exists.
        if (words.size() != 3 || words[1] != "add") {
            *error = "expected: user add LOGIN";
            return false;
        }
        options->command = AgentOptions::Command::kUserAdd;
        options->userLogin = words[2];
    } else if (!words.empty() && words[0] == "group") {
        if (words.size() != 2 || words[1] != "init") {
            *error = "expected: group init";
            return false;
        }
        options->command = AgentOptions::Command::kGroupInit;
    } else if (!words.empty() && words[0] == "storage") {
        if (words.size() < 2 || words.size() > 3 || words[1] != "check") {
            *error = "expected: storage check [--read-data] [FOLDER]";
            return false;
        }
        options->command = AgentOptions::Command::kStorageCheck;
        // A share or a pool is named by its location, which no working folder completes.
        if (words.size() == 3)
            options->storageFolder = isRemoteLocation(words[2]) ? words[2] : absolute(words[2]);
    } else if (!words.empty()) {
        *error = "unexpected argument " + words[0];
        return false;
    }
    // Has to wait for the command, because --read-data may come before the words "storage check".
    if (options->readData && options->command != AgentOptions::Command::kStorageCheck) {
        *error = "--read-data belongs to storage check";
        return false;
    }
    // A variable that is set but empty counts as unset; a relative one is completed like the
    // option's value.
    if (options->runtimeDir.empty()) {
        const char* fromEnvironment = std::getenv(kRuntimeDirVariable);
        options->runtimeDir = fromEnvironment != nullptr && *fromEnvironment != '\0'
                                  ? absolute(fromEnvironment)
                                  : kDefaultRuntimeDir;
    }
    return true;
}

}  // namespace kragent
