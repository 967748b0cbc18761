/*
 * Turns the text of a pool location into a pool and a namespace, and back. looksLikePool() checks
 * the scheme, then parsePoolLocation() splits the rest at its first slash and hands each part to
 * plainName(); the result is written out only once both pass.
 */
#include "store/pool_location.h"

#include <cctype>

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

const char kScheme[] = "rados://";
constexpr size_t kSchemeSize = sizeof(kScheme) - 1;
constexpr size_t kLongestName = 255;

Status invalid(const std::string& text, const std::string& what) {
    return Status::error(ErrorCode::kInvalidArgument, "the pool location " + text + " " + what);
}

bool plainName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (std::iscntrl(c) || c == '/' || c == '\\') return false;
    return true;
}

}  // namespace

std::string PoolLocation::name() const { return kScheme + pool + (space.empty() ? "" : "/" + space); }

bool looksLikePool(const std::string& text) {
    if (text.size() < kSchemeSize) return false;
    for (size_t i = 0; i < kSchemeSize; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
    return true;
}

Status parsePoolLocation(const std::string& text, PoolLocation* location) {
    if (!looksLikePool(text)) return invalid(text, "is not of the form rados://POOL[/NAMESPACE]");
    std::string rest = text.substr(kSchemeSize);
    // One trailing slash is how a folder is often typed.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const size_t slash = rest.find('/');
    PoolLocation parsed;
    parsed.pool = rest.substr(0, slash);
    if (slash != std::string::npos) parsed.space = rest.substr(slash + 1);
    if (parsed.pool.empty()) return invalid(text, "names no pool");
    if (!plainName(parsed.pool)) return invalid(text, "names no valid pool");
    if (slash != std::string::npos && !plainName(parsed.space))
        return invalid(text, "names no valid namespace (one name after the pool)");
    *location = std::move(parsed);
    return Status();
}

}  // namespace store
