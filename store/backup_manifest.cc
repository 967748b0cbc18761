/*
 * Turns a backup's record and the digests of its data into a text that checks itself, and back,
 * and keeps that text in the backup's folder. Encoding puts each escaped value on a line and
 * closes with a hash of the lines before; decoding verifies that hash first, then collects the
 * lines in a map, converts the numbers and checks that the fields agree. Writing goes through a
 * temporary file, reading through a load with a size limit, and the caller's manifest is assigned
 * only after every check has passed.
 */
#include "store/backup_manifest.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/random_id.h"
#include "store/content_digest.h"

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

const char kFormat[] = "1";
// A configuration is at most 64 KiB; with escapes and the other fields this leaves ample room.
const size_t kMaxManifestBytes = 1 << 20;

std::string escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        // A space needs no escape, since decode() splits a line at its first space only. Bytes
        // from 0x80 up pass unchanged, so UTF-8 text stays readable; a tab becomes \x09.
        if (c == '\\' || c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool unescape(const std::string& text, std::string* value) {
    value->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *value += text[i];
            continue;
        }
        // An escape takes four characters: in a text of 4 it fits at index 0 (0 + 3 < 4), but at
        // index 1 it is cut short and refused.
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        char hex[3] = {text[i + 2], text[i + 3], 0};
        char* end = nullptr;
        long byte = std::strtol(hex, &end, 16);
        // strtol stops at the first character that is no hex digit, so "4g" leaves end one short
        // of the two digits.
        if (end != hex + 2) return false;
        *value += static_cast<char>(byte);
        // Together with the loop's own step this passes all four characters.
        i += 3;
    }
    return true;
}

bool parseInteger(const std::string& text, int64_t* value) {
    // strtoll would read an empty text as 0 without an error, so it is refused here, which also
    // catches a missing number field. Twenty characters hold the longest 64-bit value, 19 digits
    // and a sign.
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Overflow shows only in errno, which is why it is cleared before the call; trailing text
    // shows only in end.
    if (errno != 0 || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool isDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

Status invalid(const std::string& why) { return Status::error(ErrorCode::kFailed, "the manifest " + why); }

}  // namespace

std::string BackupManifest::encode() const {
    const ContainerInfo& c = record.container;
    // decode() looks fields up by name, so their order is free, but a key renamed here must be
    // renamed there too.
    const std::pair<const char*, std::string> fields[] = {
        {"format", kFormat},
        {"id", record.id},
        {"created", std::to_string(record.created)},
        {"committed_ns", std::to_string(committedNs)},
        {"size", std::to_string(record.size)},
        {"type", std::to_string(static_cast<int>(record.type))},
        {"base_id", record.baseId},
        {"full_id", record.fullId},
        {"compression", std::to_string(record.compression)},
        {"description", record.description},
        {"env_type", c.envType},
        {"source_eid", c.sourceEid},
        {"parent_eid", c.parentEid},
        {"veid", c.veid},
        {"name", c.name},
        {"title", c.title},
        {"hostname", c.hostname},
        {"parent_env_title", c.parentEnvTitle},
        {"config", c.config},
        {"archive_sha256", archiveDigest},
        {"index_sha256", indexDigest},
    };
    std::string text;
    for (const auto& field : fields) text += std::string(field.first) + " " + escape(field.second) + "\n";
    // The hash covers the text up to and including the newline before the digest line.
    return text + "sha256 " + ContentDigest::of(text) + "\n";
}

Status BackupManifest::decode(const std::string& text, BackupManifest* manifest) {
    // The digest line closes the file: anything cut off or changed before it shows there.
    const std::string kDigestKey = "sha256 ";
    // The search starts before the closing newline, so it finds the one that ends the line before
    // the digest line. If a single line of 4 bytes, newline included, comes first, last is 3 and
    // body is 4.
    size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    size_t body = last == std::string::npos ? 0 : last + 1;
    if (text.empty() || text.back() != '\n' || text.compare(body, kDigestKey.size(), kDigestKey) != 0)
        return invalid("is incomplete (it has no digest line)");
    // The length can't wrap below zero: the key matched and the closing newline follows it, so at
    // least 8 bytes stand from body on.
    std::string digest = text.substr(body + kDigestKey.size(), text.size() - body - kDigestKey.size() - 1);
    if (digest != ContentDigest::of(text.substr(0, body)))
        return invalid("is damaged (its digest does not match)");

    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < body) {
        // A newline is always found, because the byte just before body is one.
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t space = line.find(' ');
        std::string value;
        if (space == std::string::npos || !unescape(line.substr(space + 1), &value))
            return invalid("has a malformed line");
        // A repeated key keeps its last value; an unknown key is stored and ignored.
        fields[line.substr(0, space)] = value;
    }
    // Looking up an absent key yields an empty text. A missing number is then refused by
    // parseInteger(), while a missing title or description just stays empty.
    if (fields["format"] != kFormat)
        return invalid("has format \"" + fields["format"] + "\", which this agent can't read");

    BackupManifest read;
    BackupRecord& r = read.record;
    int64_t created, size, type, compression;
    // The ranges are checked on the 64-bit values before the casts below, so that no code outside
    // 0 to 2 becomes a BackupType.
    if (!parseInteger(fields["created"], &created) ||
        !parseInteger(fields["committed_ns"], &read.committedNs) || !parseInteger(fields["size"], &size) ||
        size < 0 || !parseInteger(fields["type"], &type) || type < 0 || type > 2 ||
        !parseInteger(fields["compression"], &compression) || compression < 0 || compression > 3)
        return invalid("has an invalid number");
    r.id = fields["id"];
    r.created = created;
    r.size = static_cast<uint64_t>(size);
    r.type = static_cast<BackupType>(type);
    r.baseId = fields["base_id"];
    r.fullId = fields["full_id"];
    r.compression = static_cast<int>(compression);
    r.description = fields["description"];
    ContainerInfo& c = r.container;
    c.envType = fields["env_type"];
    c.sourceEid = fields["source_eid"];
    c.parentEid = fields["parent_eid"];
    c.veid = fields["veid"];
    c.name = fields["name"];
    c.title = fields["title"];
    c.hostname = fields["hostname"];
    c.parentEnvTitle = fields["parent_env_title"];
    c.config = fields["config"];
    read.archiveDigest = fields["archive_sha256"];
    read.indexDigest = fields["index_sha256"];
    // A full backup must have no base and any other type must name one. The index digest is
    // required, while the archive digest may be empty but not malformed.
    if (r.id.empty() || r.fullId.empty() || (r.type == BackupType::kFull) != r.baseId.empty() ||
        (!read.archiveDigest.empty() && !isDigest(read.archiveDigest)) || !isDigest(read.indexDigest))
        return invalid("is inconsistent");
    *manifest = std::move(read);
    return Status();
}

Status BackupManifest::write(const StorageSpace& space, const std::string& folder) const {
    const std::string text = encode();
    // The random suffix keeps writers, and leftovers of a broken attempt, out of each other's
    // temporary file.
    const std::string temporary = folder + "/" + kFileName + ".new-" + base::randomHex(8);
    std::unique_ptr<ByteSink> sink;
    Status status = space.create(temporary, &sink);
    if (status.ok()) status = sink->write(text.data(), text.size());
    // The contents are finished before the rename; the other way round, the final name could show
    // an incomplete file.
    if (status.ok()) status = sink->finish();
    if (status.ok()) status = space.rename(temporary, folder + "/" + kFileName);
    if (status.ok()) status = space.sync(folder);
    // The result of the removal is ignored so that the first error is the one reported. An error
    // from sync() comes after the rename, so a failed write can leave the manifest in place.
    if (!status.ok()) space.remove(temporary);
    return status;
}

Status BackupManifest::read(const StorageSpace& space, const std::string& folder, BackupManifest* manifest) {
    std::string text;
    Status status = readSmallFile(space, folder + "/" + kFileName, kMaxManifestBytes, &text);
    if (!status.ok()) return status;
    return decode(text, manifest);
}

}  // namespace store
