#ifndef WIN_KRARESTORE_RESTORE_APPLICATION_H_
#define WIN_KRARESTORE_RESTORE_APPLICATION_H_

#include <list>
#include <string>
#include <vector>

#include "common/cmd_line_argument.h"
#include "win/krarestore/command_arguments.h"

// Everything the command line of krarestore asked for, and the run of its one command, to which it hands
// the arguments of that command alone. Destroying the application finalises the agent access points that
// the run opened. Main thread only.
class RestoreApplication {
public:
    RestoreApplication() = default;
    ~RestoreApplication();
    RestoreApplication(const RestoreApplication&) = delete;
    RestoreApplication& operator=(const RestoreApplication&) = delete;

    // Parses, resolves the storage server and runs the command; returns the exit status of a command that
    // ran to its end (0, or DIDodezur::kCommandFailedStatus when it did not do all it was asked). Failures
    // that end the run leave as exceptions.
    int run(int argc, char** argv);

    // Turns the command line into the command and its settings (and RestoreGlobalOptions), applying
    // every option rule; reaches no agent.
    void parseCommandLine(int argc, char** argv);

    RestoreCommand command = RestoreMany;
    std::string configBackupId;  // --print-ct-config / --print-ve-config
    std::string storageAddress;  // --storage; empty for the local node
    std::list<std::string> includeIds;
    std::list<std::string> excludeIds;
    BrowseArguments browse;
    SingleArguments single;
    std::vector<std::string> removeIds;  // in command-line order
    bool listFull = false;
    bool listLatest = false;
    bool listCompatMode = false;

private:
    // The phases, in command-line order: the command phase runs the phase of the command it chose.
    void parseCommandPhase(CmdLineTokens& tokens);
    void parseListPhase(CmdLineTokens& tokens);
    void parseBrowsePhase(CmdLineTokens& tokens);
    void parseRestorePhase(CmdLineTokens& tokens);
    void parseStoragePhase(CmdLineTokens& tokens);

    // Takes an -e or -x list for a restore, rejecting it next to the configuration-skip option or a
    // single container.
    void takeContainerList(const CmdLineArgumentPtr& list, const CmdLineArgumentPtr& skipConfig,
                           const char* misuseMessage, std::list<std::string>& ids) const;

    int runCommand();
};

#endif  // WIN_KRARESTORE_RESTORE_APPLICATION_H_
