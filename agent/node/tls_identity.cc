/*
 * Turns the TLS paths in the node's settings into a loaded identity. loadTlsIdentity chooses the
 * paths, has an identity made when the settings name no key and the node has none yet, then reads
 * key, certificate and CA in that order and stops at the first error. The identity is filled in as
 * the reads succeed, so after an error it may hold only part of the data.
 */
#include "agent/node/tls_identity.h"

#include <sys/stat.h>

#include "base/file_util.h"
#include "proto/node_tls.h"
#include "util/secret.h"

namespace kragent {

using base::ErrorCode;
using base::readNamedFile;
using base::Status;
using base::writeFileAtomically;

namespace {

// An empty path stays empty, so that the caller can still tell a setting that isn't given from a
// file under the root.
std::string underRoot(const NodeLayout& layout, const std::string& path) {
    return path.empty() || path[0] == '/' ? path : layout.root() + "/" + path;
}

Status readKey(const std::string& path, std::string* keyPem) {
    struct stat info;
    // The mask 077 covers the bits of group and others: mode 0640 leaves 040 and is refused, 0600
    // leaves 0 and passes. When stat fails, the read below is still tried and its error is the one
    // returned.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        return Status::error(ErrorCode::kInvalidArgument,
                             path + ": the TLS key must be readable by its owner only (mode 0600)");
    }
    return readNamedFile(path, keyPem);
}

// The node's own identity, made on the first start: the key first, so that a crash in between leaves a key
// without a certificate, which the next start refuses rather than replacing an identity peers have pinned.
Status makeOwnIdentity(const NodeLayout& layout) {
    std::string keyPem;
    std::string certificatePem;
    std::string error;
    if (!makeNodeIdentity(&keyPem, &certificatePem, &error)) return Status::error(ErrorCode::kFailed, error);
    Status status = writeFileAtomically(layout.tlsKey(), keyPem, 0600);
    // Wiped before the status is looked at, so the key text goes whether or not the write
    // succeeded.
    wipeSecret(keyPem);
    if (status.ok()) status = writeFileAtomically(layout.tlsCertificate(), certificatePem, 0644);
    return status;
}

}  // namespace

Status loadTlsIdentity(const NodeLayout& layout, const NodeSettings& settings, TlsIdentity* identity) {
    std::string keyPath = underRoot(layout, settings.tlsKey);
    std::string certificatePath = underRoot(layout, settings.tlsCertificate);
    // The key setting alone decides: without it both paths become the node's own, whatever the
    // certificate setting says.
    if (keyPath.empty()) {
        keyPath = layout.tlsKey();
        certificatePath = layout.tlsCertificate();
        struct stat info;
        if (::stat(keyPath.c_str(), &info) != 0) {
            Status made = makeOwnIdentity(layout);
            if (!made.ok()) return made;
        }
    }
    Status status = readKey(keyPath, &identity->keyPem);
    if (status.ok()) status = readNamedFile(certificatePath, &identity->certificatePem);
    if (status.ok() && !settings.tlsCa.empty())
        status = readNamedFile(underRoot(layout, settings.tlsCa), &identity->caPem);
    if (!status.ok()) return status;
    identity->fingerprint = certificateFingerprint(identity->certificatePem);
    if (identity->fingerprint.empty()) {
        return Status::error(ErrorCode::kInvalidArgument, certificatePath + ": not a PEM certificate");
    }
    return Status();
}

}  // namespace kragent
