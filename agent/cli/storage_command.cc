/*
 * Runs a storage check from the command line and prints what it finds. folderToCheck() settles the
 * folder and its login; a remote location is then checked through a storage space with its
 * catalogue folder on this node, a local one directly by its path. A CheckPrinter gets the
 * problems and the progress while the check runs. The exit status is 0 without problems, 1 with
 * some, and 2 when the check could not be done.
 */
#include "agent/cli/storage_command.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "agent/base/log.h"
#include "agent/core/remote_space.h"
#include "agent/core/storage_folders.h"
#include "agent/node/node_key.h"
#include "agent/node/node_layout.h"
#include "agent/node/node_settings.h"
#include "agent/node/storage_config.h"
#include "base/file_util.h"
#include "store/storage_check.h"

namespace kragent {

using base::ensureDirectory;
using base::Status;

namespace {

// Problems on standard output as they are found; the progress, on a terminal, on one line of standard error
// that each problem line clears first.
class CheckPrinter : public store::CheckObserver {
public:
    // Progress is drawn only on a terminal, so standard error sent to a file gets no control
    // codes.
    CheckPrinter() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    ~CheckPrinter() override { clearProgress(); }

    void problem(const store::CheckProblem& problem) override {
        clearProgress();
        // A problem without a backup ID is shown as one of the catalogue.
        std::printf("%s: %s\n", problem.backupId.empty() ? "catalogue" : problem.backupId.c_str(),
                    problem.what.c_str());
        // Flushed at once, so the problem appears before the progress line is drawn again, even
        // when standard output is buffered.
        std::fflush(stdout);
    }
    void progress(uint64_t done, uint64_t total) override {
        if (!terminal_) return;
        // Nothing to do counts as 100 percent; otherwise the division rounds down, so 2 of 3 gives
        // 66.
        int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        // The line is redrawn only when the whole percentage changes, however often progress() is
        // called.
        if (percent == shown_) return;
        shown_ = percent;
        std::fprintf(stderr, "\rChecking the storage... %3d%%", percent);
        std::fflush(stderr);
    }

private:
    void clearProgress() {
        if (shown_ < 0) return;
        // Goes back to the start of the line and erases it to its end.
        std::fputs("\r\033[K", stderr);
        // With -1 the next progress() call draws the line again, even at the same percentage.
        shown_ = -1;
    }

    const bool terminal_;
    // The percentage now on the screen, or -1 when no progress line is shown.
    int shown_ = -1;
};

// The storage folder to check (`given`, else the node's configured one) and, for a share, its login.
Status folderToCheck(const NodeLayout& layout, const std::string& given, std::string* folder,
                     StorageLogin* login) {
    // Without a storage configuration file the folder is the given one or the node's own backups
    // folder. `login` stays as it was, and the node key is neither loaded nor created.
    if (::access(layout.storageConf().c_str(), F_OK) != 0)
        return normalizeStorageFolder(given.empty() ? layout.backups() : given, folder);
    std::unique_ptr<NodeKey> key;
    Status status = NodeKey::loadOrCreate(layout.nodeKey(), &key);
    if (!status.ok()) return status;
    StorageConfigStore store(layout.storageConf(), layout.backups(), *key);
    // storageFolderFor() takes a folder in its wire form, so the given path is wrapped in one;
    // null asks for the configured storage.
    krl::wire::DSConfiguration named;
    named.set_path(given);
    return storageFolderFor(store, given.empty() ? nullptr : &named, folder, login);
}

// The node's settings are loaded first because opening the space needs their pools. The steps are
// chained on `status`, so a failure skips the rest and is returned before `space` is used.
Status checkRemote(const NodeLayout& layout, const std::string& folder, const StorageLogin& login,
                   bool readData, store::CheckObserver* observer, store::CheckSummary* summary) {
    NodeSettings settings;
    std::unique_ptr<store::StorageSpace> space;
    store::StorageLayout home;
    Status status = loadNodeSettings(layout.nodeConf(), &settings);
    if (status.ok())
        status = openRemoteSpace(folder, login.login, login.password, settings.pools, false, &space);
    // The parent of the catalogue folders must exist before the layout inside it is opened; 0700
    // keeps it to the agent's user.
    if (status.ok()) status = ensureDirectory(layout.shareCatalogues(), 0700);
    if (status.ok())
        status =
            store::StorageLayout::open(shareCatalogueFolder(layout.shareCatalogues(), folder), true, &home);
    if (!status.ok()) return status;
    return store::checkStorage(*space, home, readData, observer, summary);
}

}  // namespace

int runStorageCheck(const std::string& root, const std::string& given, bool readData) {
    NodeLayout layout(root);
    std::string folder;
    StorageLogin login;
    Status status = folderToCheck(layout, given, &folder, &login);
    store::CheckSummary summary;
    // The block ends the printer's life before anything else is printed: its destructor clears the
    // progress line, which would otherwise mix with the error or the summary.
    if (status.ok()) {
        CheckPrinter printer;
        status = isRemoteLocation(folder) ? checkRemote(layout, folder, login, readData, &printer, &summary)
                                          : store::checkStorage(folder, readData, &printer, &summary);
    }
    if (!status.ok()) {
        logLine("can't check the storage: " + status.message());
        return 2;
    }
    // Reads for example "Storage /backups: 1 backup checked, 2 problems found."
    std::printf("Storage %s: %llu %s checked%s, %s.\n", folder.c_str(),
                static_cast<unsigned long long>(summary.backups), summary.backups == 1 ? "backup" : "backups",
                readData ? " with their data" : "",
                summary.problems == 0 ? "no problems found"
                                      : (std::to_string(summary.problems) +
                                         (summary.problems == 1 ? " problem found" : " problems found"))
                                            .c_str());
    return summary.problems == 0 ? 0 : 1;
}

}  // namespace kragent
