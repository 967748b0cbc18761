#include "win/krarestore/restore_commands.h"

#include <stdexcept>

// The command bodies arrive with the agent connection layer: until then no storage server can be taken,
// so none of them is reached. Should one be reached, it must not pass for a success.
namespace {

[[noreturn]] void notBuiltYet(const char* command) {
    throw std::logic_error(std::string("the ") + command + " command is not built yet");
}

}  // namespace

void restoreCommand(const RestoreApplication&) { notBuiltYet("restore"); }

void removeBackupsCommand(const RestoreApplication&) { notBuiltYet("remove"); }

void listBackupsCommand(const RestoreApplication&) { notBuiltYet("list"); }

void browseCommand(const RestoreApplication&) { notBuiltYet("browse"); }

void printConfigCommand(const RestoreApplication&) { notBuiltYet("print-ct-config"); }
