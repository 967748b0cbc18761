/*
 * Reads and edits KEY="value" text line by line. readKeyValueFile loads the file and hands its
 * text to parseKeyValues, which gives each line that holds an entry to parseLine and stops at the
 * first malformed one. setKeyValue uses the same parseLine but copies what it can't parse, so one
 * bad line doesn't prevent an edit. formatKeyValue escapes nothing, so a value should pass
 * isStorableValue before it is written.
 */
#include "base/kv_file.h"

#include "base/file_util.h"
#include "base/utf8_repair.h"

namespace base {
namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
// Counting '\r' as blank lets files with CRLF line ends parse.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Parses one line already known to be neither blank nor a comment.
bool parseLine(const std::string& line, KeyValue* entry, std::string* error) {
    size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin])) ++begin;
    size_t end = line.size();
    while (end > begin && isBlank(line[end - 1])) --end;

    size_t pos = begin;
    // Reading line[pos] relies on the caller having ruled out blank lines.
    if (!isNameStart(line[pos])) {
        *error = "expected KEY=\"value\"";
        return false;
    }
    while (pos < end && isNameChar(line[pos])) ++pos;
    // No blank may stand beside the '=': in KEY ="v" the name stops at the blank, and the line is
    // refused.
    if (pos == end || line[pos] != '=') {
        *error = "expected '=' after " + line.substr(begin, pos - begin);
        return false;
    }
    size_t open = pos + 1;
    // The length test refuses KEY=", where a single quote would otherwise serve as both the
    // opening and the closing one.
    if (open >= end || line[open] != '"' || end - open < 2 || line[end - 1] != '"') {
        *error = "the value of " + line.substr(begin, pos - begin) + " is not in double quotes";
        return false;
    }
    entry->key = line.substr(begin, pos - begin);
    // In KEY="a"b" open is 4 and end is 9, so three characters are taken: a"b.
    entry->value = line.substr(open + 1, end - open - 2);
    return true;
}

}  // namespace

bool parseKeyValues(const std::string& text, std::vector<KeyValue>* entries,
                    std::vector<size_t>* repairedLines, std::string* error) {
    entries->clear();
    std::vector<std::string> lines = splitLines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        size_t number = index + 1;
        size_t first = line.find_first_not_of(" \t\r");
        // '#' begins a comment only at the start of a line. KEY="v" # note is malformed, as it
        // doesn't end in a quote.
        if (first == std::string::npos || line[first] == '#') continue;
        KeyValue entry;
        std::string problem;
        if (!parseLine(line, &entry, &problem)) {
            *error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
        if (repairUtf8(&entry.value)) repairedLines->push_back(number);
        entries->push_back(std::move(entry));
    }
    return true;
}

Status readKeyValueFile(const std::string& path, std::vector<KeyValue>* entries, std::string* notice) {
    notice->clear();
    std::string text;
    Status status = readRegularFile(path, kMaxKeyValueFileBytes, &text);
    if (!status.ok()) return status;
    std::vector<size_t> repaired;
    std::string error;
    if (!parseKeyValues(text, entries, &repaired, &error)) {
        // The error already begins with "line N: ", which completes the message after the path.
        return Status::error(ErrorCode::kInvalidArgument, path + ", " + error);
    }
    if (!repaired.empty()) {
        std::string more =
            repaired.size() > 1 ? " (and " + std::to_string(repaired.size() - 1) + " more)" : "";
        *notice = path + ", line " + std::to_string(repaired.front()) + more +
                  ": not valid UTF-8, stray bytes read as Latin-1";
    }
    return Status();
}

std::string formatKeyValue(const std::string& key, const std::string& value) {
    return key + "=\"" + value + "\"\n";
}

std::string setKeyValue(const std::string& text, const std::string& key, const std::string& value, bool add,
                        bool* found) {
    std::string result;
    bool seen = false;
    for (const std::string& line : splitLines(text)) {
        size_t first = line.find_first_not_of(" \t\r");
        KeyValue entry;
        std::string problem;
        // Every line with the key is rewritten, duplicates too, so no later line keeps an old
        // value.
        if (first != std::string::npos && line[first] != '#' && parseLine(line, &entry, &problem) &&
            entry.key == key) {
            result += formatKeyValue(key, value);
            seen = true;
        } else {
            // A last line without a line end gains one here, so an appended entry starts on its
            // own line.
            result += line + "\n";
        }
    }
    if (!seen && add) result += formatKeyValue(key, value);
    if (found != nullptr) *found = seen;
    return result;
}

// A line feed would break the entry in two. Double quotes are allowed, since parseLine takes the
// last quote on the line as the closing one.
bool isStorableValue(const std::string& value) {
    return value.find('\n') == std::string::npos && value.find('\r') == std::string::npos &&
           value.find('\0') == std::string::npos;
}

}  // namespace base
