#include "win/krarestore/restore_commands.h"

#include <string>

#include "win/krarestore/restore_errors.h"

// The command bodies arrive with the backup engine. Until then each fails as a command does, saying so.
namespace {

[[noreturn]] void notAvailableYet(const char* command) {
    throw DIDodezur::Error(std::string("The ") + command + " command is not available yet.");
}

}  // namespace

void restoreCommand(const RestoreApplication&) { notAvailableYet("restore"); }
