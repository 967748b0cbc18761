/*
 * Writes a backup address as text and reads it back. Formatting encodes each part before joining
 * them; parsing goes the other way and splits at '?' and '/' before it decodes, so an encoded
 * separator stays inside its part. Parsing fills the address as it goes, so a false return can
 * leave it partly changed.
 */
#include "util/backup_uri.h"

#include "util/percent_encoding.h"

namespace {

constexpr char kScheme[] = "backup://";
constexpr char kStorageKey[] = "storage=";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool decode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Both digits must lie within the text: "%2F" gives 2 * 16 + 15 = 47, a '/', while a text
        // ending in "%2" is refused.
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = high < 0 ? -1 : hexValue(text[i + 2]);
        if (low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace

std::string formatBackupUri(const BackupAddress& address) {
    // All leading slashes go: "//a/b" becomes "a/b", and "/" or an empty path becomes empty.
    size_t skip = address.path.find_first_not_of('/');
    std::string path = skip == std::string::npos ? std::string() : address.path.substr(skip);
    std::string text = kScheme + percentEncoded(address.id, false) + "/" + percentEncoded(path, true);
    // Tests that a folder is set, not that it has text: an empty one is written as "?storage=" and
    // parsed back as empty, not as absent.
    if (address.storageFolder)
        text += "?" + std::string(kStorageKey) + percentEncoded(*address.storageFolder, true);
    return text;
}

bool parseBackupUri(const std::string& text, BackupAddress* address, std::string* error) {
    const std::string scheme = kScheme;
    if (text.compare(0, scheme.size(), scheme) != 0) {
        *error = "\"" + text + "\" is not a backup address";
        return false;
    }
    size_t query = text.find('?', scheme.size());
    std::string rest =
        text.substr(scheme.size(), query == std::string::npos ? std::string::npos : query - scheme.size());
    size_t slash = rest.find('/');
    std::string path;
    // Without a slash the whole rest is the ID and the path is empty, which becomes "/" below.
    if (!decode(rest.substr(0, slash), &address->id) ||
        !decode(slash == std::string::npos ? std::string() : rest.substr(slash + 1), &path)) {
        *error = "malformed escape in the backup address \"" + text + "\"";
        return false;
    }
    if (address->id.empty()) {
        *error = "the backup address \"" + text + "\" names no backup";
        return false;
    }
    address->path = "/" + path;
    // The caller may reuse an address that still holds a folder from before.
    address->storageFolder.reset();
    if (query == std::string::npos) return true;
    const std::string parameter = text.substr(query + 1);
    const std::string key = kStorageKey;
    if (parameter.compare(0, key.size(), key) != 0) {
        *error = "unknown parameter in the backup address \"" + text + "\"";
        return false;
    }
    std::string folder;
    if (!decode(parameter.substr(key.size()), &folder)) {
        *error = "malformed escape in the backup address \"" + text + "\"";
        return false;
    }
    address->storageFolder = folder;
    return true;
}
