// Test-only restore through the engine from a local storage folder, without an agent (used by benchmarks).
//
//   restore_tree STORAGE_FOLDER BACKUP_ID TARGET [PATH...]
//
// Without paths TARGET must be an empty folder and gets the backup's whole tree; with container paths
// ("/etc/hosts", "/") they are restored into the live tree TARGET. Warnings go to stderr.
// Exit status: 0 restored, 1 a failure (named on stderr), 3 usage.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "store/archive_source.h"
#include "store/storage.h"
#include "store/tree_restorer.h"

namespace {

class StderrObserver : public store::ArchiveObserver {
public:
    void progress(int, const std::string&) override {}
    void warning(const std::string& text) override { std::fprintf(stderr, "warning: %s\n", text.c_str()); }
    bool cancelled() override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: restore_tree STORAGE_FOLDER BACKUP_ID TARGET [PATH...]\n");
        return 3;
    }
    std::unique_ptr<store::Storage> storage;
    base::Status status = store::Storage::open(argv[1], &storage);
    std::vector<store::BackupRecord> chain;
    if (status.ok()) status = storage->chain(argv[2], &chain);
    if (status.ok()) {
        store::RestoreOptions options;
        for (int i = 4; i < argc; ++i) options.paths.push_back(argv[i]);
        store::StorageArchiveOpener opener(storage.get());
        StderrObserver observer;
        store::RestoreStats stats;
        store::Storage* opened = storage.get();
        status = store::restoreTree(
            chain,
            [opened](const std::string& id, std::string* path) { return opened->checkedIndexPath(id, path); },
            &opener, argv[3], options, &observer, &stats);
    }
    if (!status.ok()) {
        std::fprintf(stderr, "restore_tree: %s\n", status.message().c_str());
        return 1;
    }
    return 0;
}
