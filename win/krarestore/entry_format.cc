/*
 * Turns a directory entry into one text line. formatEntry picks the layout from the global
 * entryCompatMode and puts the line together from modeString, formatSize and dateText.
 */
#include "win/krarestore/entry_format.h"

#include <ctime>

#include "win/krarestore/size_format.h"

bool entryCompatMode = false;

namespace {

char kindLetter(int32_t type) {
    switch (type) {
        case KRL_DT_FIFO:
            return 'f';
        case KRL_DT_CHR:
            return 'c';
        case KRL_DT_DIR:
            return 'd';
        case KRL_DT_BLK:
            return 'b';
        case KRL_DT_LNK:
            return 'l';
        case KRL_DT_SOCK:
            return 's';
        default:
            return '-';
    }
}

std::string dateText(int64_t mtime) {
    time_t time = static_cast<time_t>(mtime);
    const char* text = std::ctime(&time);
    if (text == nullptr) {
        time = 0;
        text = std::ctime(&time);
    }
    // The text is copied at once, since ctime returns a buffer shared by later calls.
    std::string date = text != nullptr ? text : "";
    if (!date.empty()) date.pop_back();  // ctime's line end
    return date;
}

}  // namespace

std::string modeString(const KRLDirEntry& entry) {
    std::string text(1, kindLetter(entry.type));
    // Takes the owner, group and other bits in turn: mode 0750 gives 7, 5 and 0, thus "rwxr-x---"
    // after the kind letter.
    for (int shift = 6; shift >= 0; shift -= 3) {
        uint32_t bits = (entry.mode >> shift) & 07;
        text += bits & 4 ? 'r' : '-';
        text += bits & 2 ? 'w' : '-';
        text += bits & 1 ? 'x' : '-';
    }
    return text;
}

void formatEntry(std::ostream& stream, const KRLDirEntry& entry) {
    const std::string date = dateText(entry.mtime);
    if (entryCompatMode) {
        // Drops the leading slash of the full path, "/etc" becoming "etc"; substr(1) throws on an
        // empty name, so that case is handled apart.
        stream << (entry.name.empty() ? std::string() : entry.name.substr(1)) << ' ' << formatSize(entry.size)
               << "    " << date;
        return;
    }
    stream << modeString(entry) << ' ' << entry.linkCount << ' ' << entry.owner << ' ' << entry.group << ' '
           << formatSize(entry.size) << ' ' << date << ' ' << entry.name;
    if (entry.type == KRL_DT_LNK) stream << " -> " << entry.linkTarget;
}
