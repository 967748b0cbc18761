/*
 * Silences gRPC's and protobuf's logging and prints the library's own lines, both governed by
 * debug_level.
 */
#include "krl/diagnostics.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <cstdio>
#include <mutex>

#include "krl/krl_access_point.h"

int debug_level = 0;

namespace {

void discardGrpcLog(gpr_log_func_args*) {}

}  // namespace

void quietTransportLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Read on the first call only; raising debug_level later affects debugLog but doesn't
        // bring the transport's logging back.
        if (debug_level > 1) return;
        gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
        gpr_set_log_function(discardGrpcLog);
        google::protobuf::SetLogHandler(nullptr);
    });
}

void debugLog(const std::string& line) {
    if (debug_level > 1) std::fprintf(stderr, "krl: %s\n", line.c_str());
}
