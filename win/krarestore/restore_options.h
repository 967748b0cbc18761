#ifndef WIN_KRARESTORE_RESTORE_OPTIONS_H_
#define WIN_KRARESTORE_RESTORE_OPTIONS_H_

#include <string>

#include "common/cmd_line_argument.h"

// The name of a parsed option in messages: its short letter alone when it has one, else its long name;
// never with dashes.
std::string displayName(const CmdLineArgument& argument);

#endif  // WIN_KRARESTORE_RESTORE_OPTIONS_H_
