#ifndef AGENT_CLI_STORAGE_COMMAND_H_
#define AGENT_CLI_STORAGE_COMMAND_H_

#include <string>

namespace kragent {

// `kragent --root DIR storage check [--read-data] [FOLDER]`: checks a storage folder (by default the node's
// configured one) without changing it, printing a line per problem and a summary on standard output, and a
// progress line on standard error when it is a terminal. Returns the exit status: 0 when the storage is
// sound, 1 when problems were found, 2 when the check could not run.
int runStorageCheck(const std::string& root, const std::string& folder, bool readData);

}  // namespace kragent

#endif  // AGENT_CLI_STORAGE_COMMAND_H_
