/*
 * Writes the agent's log lines to standard error and brings gRPC's errors into the same path,
 * where an atomic flag, off at first, decides whether they are passed on.
 */
#include "agent/base/log.h"

#include <grpc/support/log.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kragent {
namespace {

std::atomic<bool> grpcErrorsForwarded{false};

void grpcLog(gpr_log_func_args* args) {
    if (grpcErrorsForwarded && args->severity == GPR_LOG_SEVERITY_ERROR) {
        logLine(std::string("grpc: ") + args->message);
    }
}

}  // namespace

void logLine(const std::string& text) {
    std::string line = "kragent: " + text;
    // Texts from clients (logins, EIDs) must not forge or break lines.
    for (char& c : line) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would turn into question marks.
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
    }
    // The line end is added after the replacement, which would otherwise change it too.
    line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        // There is nowhere left to report a failed write, so the rest of the line is dropped.
        if (n <= 0) return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void captureGrpcLog() {
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
    gpr_set_log_function(grpcLog);
}

void forwardGrpcErrors() { grpcErrorsForwarded = true; }

}  // namespace kragent
