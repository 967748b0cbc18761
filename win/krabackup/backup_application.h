#ifndef WIN_KRABACKUP_BACKUP_APPLICATION_H_
#define WIN_KRABACKUP_BACKUP_APPLICATION_H_

#include <boost/shared_ptr.hpp>
#include <list>
#include <string>
#include <vector>

#include "common/cmd_line_argument.h"
#include "win/krabackup/source_node.h"

// One run of krabackup: the command line in its three sections (BACKUP OPTIONS, node words, CT OPTIONS)
// and the one command it chooses. The option phase fills the process-wide BackupSettings and backup
// options. Destroying the application finalises the agent access points that the run opened.
// Main thread only.
class BackupApplication {
public:
    BackupApplication() = default;
    ~BackupApplication();
    BackupApplication(const BackupApplication&) = delete;
    BackupApplication& operator=(const BackupApplication&) = delete;

    // Returns the exit status of the command that ran; failures that no status answers leave as
    // exceptions.
    int run(int argc, char** argv);

    // The BACKUP OPTIONS: fills BackupSettings and the storage address, then publishes the backup options.
    void parseBackupOptions(CmdLineTokens& tokens);

    // The node words, up to the next option word; returns whether there is any node.
    bool parseNodes(CmdLineTokens& tokens);

    // The CT OPTIONS.
    void parseContainerOptions(CmdLineTokens& tokens);

    std::list<std::string> includeContainers;  // -e
    std::list<std::string> excludeContainers;  // -x
    std::list<std::string> includeFiles;       // --include-files
    std::list<std::string> excludeFiles;       // --exclude-files
    // The command-line words, copied so that their passwords can be hidden from argv before any connection.
    std::vector<std::string> words;
    CmdLineTokens tokens;
    std::vector<std::string> nodeWords;  // the source nodes as typed, in command-line order
    // The source nodes, duplicates merged in place; made from nodeWords when the backup starts.
    std::vector<boost::shared_ptr<SourceNode>> sourceNodes;
    std::string storageAddress;  // --storage; empty for the default storage

private:
    // The commands; each returns the exit status, or leaves by exception.
    int viewFolder();
    int setFolder();
    // True when every node's backup succeeded; a failed one has reported why on the console.
    bool backupAllNodes();
    void makeSourceNodes();
};

#endif  // WIN_KRABACKUP_BACKUP_APPLICATION_H_
