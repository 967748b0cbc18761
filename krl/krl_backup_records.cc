/*
 * Packs a backup's parameters one after another into a single string and finds them again by
 * walking it from the front. Writer and reader must keep to one layout: name length, value length,
 * name bytes, value bytes.
 */
#include "krl/krl_backup_records.h"

#include <boost/make_shared.hpp>
#include <cstring>

namespace {

void appendLength(std::string& packed, size_t length) {
    uint32_t value = static_cast<uint32_t>(length);
    packed.append(reinterpret_cast<const char*>(&value), sizeof value);
}

size_t readLength(const std::string& packed, size_t at) {
    uint32_t value;
    // Copied bytewise because a record can start at any offset, which a uint32_t read in place may
    // not allow.
    std::memcpy(&value, packed.data() + at, sizeof value);
    return value;
}

}  // namespace

KRLBackupInfo::KRLBackupInfo(
    std::initializer_list<std::pair<std::string_view, std::string_view>> parameters) {
    size_t size = 0;
    // The 8 is the two 4-byte lengths: "type" with a two-byte value takes 8 + 4 + 2 = 14 bytes.
    for (const auto& parameter : parameters) size += 8 + parameter.first.size() + parameter.second.size();
    packed_.reserve(size);
    for (const auto& parameter : parameters) addParameter(parameter.first, parameter.second);
}

void KRLBackupInfo::addParameter(std::string_view name, std::string_view value) {
    appendLength(packed_, name.size());
    appendLength(packed_, value.size());
    packed_.append(name);
    packed_.append(value);
}

boost::shared_ptr<KRLInfo> KRLBackupInfo::getParameter(const std::string& name) const {
    for (size_t at = 0; at < packed_.size();) {
        size_t nameSize = readLength(packed_, at);
        size_t valueSize = readLength(packed_, at + 4);
        at += 8;
        // Names match only in full; of two equal names the first added wins.
        if (packed_.compare(at, nameSize, name) == 0)
            return boost::make_shared<KRLInfo>(packed_.substr(at + nameSize, valueSize));
        at += nameSize + valueSize;
    }
    return nullptr;
}
