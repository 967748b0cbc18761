#ifndef PROTO_WIRE_CODES_H_
#define PROTO_WIRE_CODES_H_

#include <cstdint>

// The numbered values of the wire protocol, defined here once for the client library and the agents. The
// messages carry them as plain integers.
namespace krl::wire {

// The one space of request error codes: the code of an agent's Error event, and the code a handler of the
// client library receives. Some codes only the library reports, for outcomes of the transport; the library
// takes them, when an agent sends them, as a plain failure, so that an agent's error never reads as one.
enum class ErrorCode : int32_t {
    kFailed = -1,        // a failure without a code of its own
    kTimeout = -2,       // library only
    kCancelled = -3,     // the request was cancelled, or its agent stopped it
    kBroken = -4,        // library only: the call ended without an outcome, or with an unreadable one
    kDisconnected = -5,  // library only: the connection to the agent was lost
    kUnreachable = -6,   // library only: the agent could not be reached
    kAccessDenied = -7,  // the agent refused the login or the request
    kUnknownOperation = -8,
    kInvalidArgument = -9,
    kNotFound = -10,
    kBusy = -11,
};

// Where a node keeps its backups (DSConfiguration.kind).
enum class StorageKind : int32_t {
    kLocal = 0,  // a folder, reached without credentials
    kShare = 1,  // a network share, reached with the stored login and password
};

// What a backup holds: the type a backup request asks for and the type a backup's record reports.
enum class BackupType : int32_t {
    kFull = 0,
    kIncremental = 1,   // the changes since the previous backup of its chain
    kDifferential = 2,  // the changes since its chain's full backup
};

// What an entry inside a backup is (BackupEntry.type): the directory-entry type codes.
enum class EntryType : int32_t {
    kFifo = 1,
    kCharDevice = 2,
    kDirectory = 4,
    kBlockDevice = 6,
    kFile = 8,
    kSymlink = 10,
    kSocket = 12,
};

}  // namespace krl::wire

#endif  // PROTO_WIRE_CODES_H_
