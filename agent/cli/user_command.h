#ifndef AGENT_CLI_USER_COMMAND_H_
#define AGENT_CLI_USER_COMMAND_H_

#include <string>

namespace kragent {

// `kragent --root DIR user add LOGIN`: reads one line from standard input (without echo on a terminal) as
// the password and stores its hash for the login, replacing an earlier one. Returns the exit status.
int runUserAdd(const std::string& root, const std::string& login);

}  // namespace kragent

#endif  // AGENT_CLI_USER_COMMAND_H_
