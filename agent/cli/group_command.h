#ifndef AGENT_CLI_GROUP_COMMAND_H_
#define AGENT_CLI_GROUP_COMMAND_H_

#include <string>

namespace kragent {

// `kragent --root DIR group init`: makes the server group's key DIR/group.key, which is then copied to every
// member's root. Refuses to replace a key that exists. Returns the exit status.
int runGroupInit(const std::string& root);

}  // namespace kragent

#endif  // AGENT_CLI_GROUP_COMMAND_H_
