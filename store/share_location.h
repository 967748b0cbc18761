#ifndef STORE_SHARE_LOCATION_H_
#define STORE_SHARE_LOCATION_H_

#include <string>

#include "base/status.h"

namespace store {

// A folder on an SMB share, named //HOST/SHARE[/PATH], \\HOST\SHARE[\PATH] or smb://HOST[:PORT]/SHARE[/PATH].
struct ShareLocation {
    static constexpr int kDefaultPort = 445;

    std::string host;
    int port = kDefaultPort;
    std::string share;
    std::string
        path;  // below the share: plain names joined by '/', no leading '/'; empty for the share itself

    // The form kept in the configuration: //HOST/SHARE/PATH, or smb://HOST:PORT/SHARE/PATH for another port.
    std::string name() const;
    // The share alone as messages name it: //HOST/SHARE (with smb:// and the port for another port).
    std::string shareName() const;
    // libsmbclient's URL of an entry below the location (`relative` plain names joined by '/', may be
    // empty), every name percent-encoded.
    std::string url(const std::string& relative) const;
};

// Whether a storage location names a share rather than a local path: two leading slashes followed by a
// name, two leading backslashes, or smb://. A single leading slash or a relative path does not.
bool looksLikeShare(const std::string& text);

// Parses a share's name. Empty, "." parts are dropped and ".." takes away the part before it (never the
// share itself), as for a local folder. kInvalidArgument with a line naming what is wrong when the host or
// the share is missing or the port is not a number from 1 to 65535.
base::Status parseShareLocation(const std::string& text, ShareLocation* location);

}  // namespace store

#endif  // STORE_SHARE_LOCATION_H_
