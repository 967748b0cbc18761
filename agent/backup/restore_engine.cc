#include "agent/backup/restore_engine.h"

#include <malloc.h>

#include <memory>

#include "agent/base/log.h"
#include "store/archive_source.h"
#include "store/tree_restorer.h"

namespace kragent {

using base::Status;

namespace {

// The archives of the source's chain.
class SourceArchives : public store::ArchiveOpener {
public:
    explicit SourceArchives(const RestoreSource& source) : source_(source) {}

    Status open(const store::BackupRecord& backup, std::unique_ptr<store::ArchiveSource>* archive) override {
        return source_.openArchive(backup, archive);
    }

private:
    const RestoreSource& source_;
};

// Passes the engine's progress (when asked for) and warnings on as the request's events.
class ProgressRelay : public store::ArchiveObserver {
public:
    ProgressRelay(const EngineRun& run, RequestEvents& events) : run_(run), events_(events) {}

    void progress(int percent, const std::string& text) override {
        if (run_.progress) events_.progress(percent, text);
    }
    void warning(const std::string& text) override {
        logLine(run_.logText + ": " + text);
        events_.progress(0, "Warning: " + text);
    }
    bool cancelled() override { return events_.cancelled(); }

private:
    const EngineRun& run_;
    RequestEvents& events_;
};

}  // namespace

Status runRestoreEngine(const RestoreSource& source, const EngineRun& run, RequestEvents& events) {
    store::RestoreOptions options;
    options.paths = run.paths;
    options.skipLocked = run.skipLocked;
    options.ignoreErrors = run.ignoreErrors;
    options.phaseText = run.phaseText;
    SourceArchives archives(source);
    ProgressRelay relay(run, events);
    store::RestoreStats stats;
    Status status =
        store::restoreTree(source.chain(), source.indexes(), &archives, run.target, options, &relay, &stats);
    // The engine's buffers and tables are freed by now: the agent goes back to its idle size.
    ::malloc_trim(0);
    if (status.ok() && stats.skipped != 0)
        logLine(run.logText + ": " + std::to_string(stats.skipped) + " entries left out");
    return status;
}

}  // namespace kragent
