#include "agent/backup/restore_engine.h"

namespace kragent {

Status runRestoreEngine(const RestoreSource&, const EngineRun&, RequestEvents&) {
    return Status::error(ErrorCode::kFailed, "restore engine not wired yet");
}

}  // namespace kragent
