/*
 * Takes apart the name of a share as a user writes it and puts it together again as a display name
 * or a libsmbclient URL. parseShareLocation tests the prefix with looksLikeShare, turns
 * backslashes into slashes, gives the part before the first slash to parseServer and reduces the
 * rest to a share and a path of plain names. url() relies on that reduced form: it splits the
 * stored names at '/' and encodes them one by one.
 */
#include "store/share_location.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "util/agent_address.h"
#include "util/percent_encoding.h"

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

const char kUrlScheme[] = "smb://";

bool startsWithScheme(const std::string& text) {
    if (text.size() < sizeof(kUrlScheme) - 1) return false;
    for (size_t i = 0; i + 1 < sizeof(kUrlScheme); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kUrlScheme[i]) return false;
    }
    return true;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and an empty text gives one empty name.
// Callers have to skip those.
std::vector<std::string> splitNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find('/', start), text.size());
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

Status invalid(const std::string& text, const std::string& what) {
    return Status::error(ErrorCode::kInvalidArgument, "the share location " + text + " " + what);
}

// A host name, an IPv4 address or a bracketed IPv6 address.
bool validHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return isIpv6Address(host.substr(1, host.size() - 2));
    // A bare IPv6 address is refused: it needs its brackets, because the host goes into the URL
    // unchanged and ":PORT" may follow it.
    return isAgentAddress(host) && !isIpv6Address(host);
}

// Splits "HOST[:PORT]" ("[IPv6]:PORT" for an IPv6 address).
Status parseServer(const std::string& text, const std::string& server, ShareLocation* location) {
    size_t colon = server.rfind(':');
    if (!server.empty() && server[0] == '[') {
        size_t close = server.find(']');
        // In "[::1]:1445" the bracket closes at 4, so the port's colon is at 5. In "[::1]" the
        // rfind above hit a colon inside the address, which npos replaces.
        colon = close == std::string::npos || close + 1 == server.size() ? std::string::npos : close + 1;
        if (colon != std::string::npos && server[colon] != ':') return invalid(text, "names no valid server");
    } else if (colon != std::string::npos && server.find(':') != colon) {
        colon = std::string::npos;  // a bare IPv6 address, no port
    }
    location->host = server.substr(0, colon);
    if (location->host.empty() || location->host == "[]") return invalid(text, "names no server");
    // Nothing else may pass for a host: libsmbclient would take "USER@" or "DOMAIN;USER@" in its URL as a
    // login of its own, and "?" as options.
    if (!validHost(location->host)) return invalid(text, "names no valid server");
    if (colon == std::string::npos) return Status();
    std::string port = server.substr(colon + 1);
    int value = 0;
    // At most five digits keep std::stoi within an int. Anything else leaves value at 0, which the
    // range check refuses just as it refuses 70000.
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) value = std::stoi(port);
    if (value < 1 || value > 65535)
        return invalid(text, "has the port \"" + port + "\", not a number from 1 to 65535");
    location->port = value;
    return Status();
}

}  // namespace

std::string ShareLocation::shareName() const {
    if (port == kDefaultPort) return "//" + host + "/" + share;
    return kUrlScheme + host + ":" + std::to_string(port) + "/" + share;
}

std::string ShareLocation::name() const { return path.empty() ? shareName() : shareName() + "/" + path; }

std::string ShareLocation::url(const std::string& relative) const {
    std::string url = kUrlScheme + host;
    if (port != kDefaultPort) url += ":" + std::to_string(port);
    url += "/" + percentEncoded(share, false);
    for (const std::string* names : {&path, &relative}) {
        // An empty text would split into one empty name and leave a stray "/" at the end of the
        // URL.
        if (names->empty()) continue;
        for (const std::string& name : splitNames(*names)) url += "/" + percentEncoded(name, false);
    }
    return url;
}

bool looksLikeShare(const std::string& text) {
    if (startsWithScheme(text)) return true;
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') return true;
    // A third slash makes it a local path again, so "///x" is no share.
    return text.size() >= 3 && text[0] == '/' && text[1] == '/' && text[2] != '/';
}

// `location` is assigned only at the end, so a failed parse leaves the caller's value as it was.
Status parseShareLocation(const std::string& text, ShareLocation* location) {
    if (!looksLikeShare(text)) return invalid(text, "is not of the form //HOST/SHARE/PATH");
    // Windows' separators and ours mean the same; no SMB name may hold a backslash.
    std::string rest = text.substr(startsWithScheme(text) ? sizeof(kUrlScheme) - 1 : 2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    size_t slash = std::min(rest.find('/'), rest.size());
    ShareLocation parsed;
    Status status = parseServer(text, rest.substr(0, slash), &parsed);
    if (!status.ok()) return status;

    std::vector<std::string> names;
    // For "docs/a/../../b" the first ".." takes "a" away, the second finds only the share "docs"
    // and is ignored, then "b" is added: share "docs", path "b".
    for (const std::string& name : splitNames(slash < rest.size() ? rest.substr(slash + 1) : "")) {
        if (name.empty() || name == ".") continue;
        if (name != "..") {
            names.push_back(name);
        } else if (names.size() > 1) {
            names.pop_back();
        }
    }
    if (names.empty()) return invalid(text, "names no share");
    parsed.share = names[0];
    for (size_t i = 1; i < names.size(); ++i) parsed.path += (i > 1 ? "/" : "") + names[i];
    *location = std::move(parsed);
    return Status();
}

}  // namespace store
