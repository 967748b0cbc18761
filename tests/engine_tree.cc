// Test-only full backup and whole restore through the engine alone: no agent, no storage folder, no
// catalogue (used by benchmarks that compare builds of the engine).
//
//   engine_tree backup ROOT ARCHIVE INDEX [LEVEL]    # LEVEL 0 to 3, default 1; one worker per core
//   engine_tree restore ARCHIVE INDEX TARGET         # TARGET an empty folder
//
// Exit status: 0 done, 1 a failure (named on stderr), 3 usage.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/archive_source.h"
#include "store/file_sink.h"
#include "store/tree_archiver.h"
#include "store/tree_restorer.h"

namespace {

// Both commands use this one ID: backup passes it in its options and restore puts it in its chain
// record, since no catalogue carries it from one run to the next.
const char kBackupId[] = "20260101T000000Z-00000001";

class StderrObserver : public store::ArchiveObserver {
public:
    void progress(int, const std::string&) override {}
    void warning(const std::string& text) override { std::fprintf(stderr, "warning: %s\n", text.c_str()); }
    // Neither command can be cancelled through the observer; a run ends only when the engine
    // returns.
    bool cancelled() override { return false; }
};

// Ignores the record it is asked for and opens the same path each time, which is enough because
// restore's chain holds a single record.
class FileOpener : public store::ArchiveOpener {
public:
    explicit FileOpener(std::string path) : path_(std::move(path)) {}
    base::Status open(const store::BackupRecord&, std::unique_ptr<store::ArchiveSource>* source) override {
        return store::FileArchiveSource::open(path_, source);
    }

private:
    std::string path_;
};

base::Status backup(const std::string& root, const std::string& archive, const std::string& index,
                    int level) {
    // The sink stays owned here and is only lent to archiveTree; if it can't be created, archiving
    // never starts.
    std::unique_ptr<store::FileSink> sink;
    base::Status status = store::FileSink::create(archive, &sink);
    if (!status.ok()) return status;
    store::ArchiveOptions options;
    options.backupId = kBackupId;
    options.compression = level;
    StderrObserver observer;
    store::ArchiveStats stats;
    return store::archiveTree(root, index, options, sink.get(), &observer, &stats);
}

base::Status restore(const std::string& archive, const std::string& index, const std::string& target) {
    struct stat info;
    if (::stat(archive.c_str(), &info) != 0) return base::systemError("can't examine " + archive);
    // A full backup depends on no other, so the chain is one record, with only the ID and size
    // filled in by hand. The size comes from the archive file itself, which must therefore exist
    // before the restore.
    std::vector<store::BackupRecord> chain(1);
    chain[0].id = kBackupId;
    chain[0].size = static_cast<uint64_t>(info.st_size);
    FileOpener opener(archive);
    StderrObserver observer;
    store::RestoreStats stats;
    return store::restoreTree(chain, store::singleIndex(index), &opener, target, store::RestoreOptions(),
                              &observer, &stats);
}

}  // namespace

int main(int argc, char** argv) {
    // The argc test comes first, so argv[1] is read only when it exists.
    const bool backingUp = argc >= 5 && argc <= 6 && std::strcmp(argv[1], "backup") == 0;
    const bool restoring = argc == 5 && std::strcmp(argv[1], "restore") == 0;
    if (!backingUp && !restoring) {
        std::fprintf(stderr,
                     "usage: engine_tree backup ROOT ARCHIVE INDEX [LEVEL]\n"
                     "       engine_tree restore ARCHIVE INDEX TARGET\n");
        return 3;
    }
    // For example, "backup ROOT ARCHIVE INDEX 3" makes argc 6 and the level 3; without the last
    // word argc is 5 and the level is 1.
    base::Status status = backingUp ? backup(argv[2], argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 1)
                                    : restore(argv[2], argv[3], argv[4]);
    if (!status.ok()) {
        std::fprintf(stderr, "engine_tree: %s\n", status.message().c_str());
        return 1;
    }
    return 0;
}
