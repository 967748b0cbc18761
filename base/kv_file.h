#ifndef BASE_KV_FILE_H_
#define BASE_KV_FILE_H_

#include <string>
#include <vector>

#include "base/status.h"

namespace base {

// One KEY="value" line of a configuration file (node.conf, ve.conf, the agent's own settings).
struct KeyValue {
    std::string key;
    std::string value;
};

// The largest file readKeyValueFile takes. Such files hold a few KiB; a larger one is no configuration, and
// its text would not fit in a reply.
constexpr size_t kMaxKeyValueFileBytes = 64 * 1024;

// Parses KEY="value" lines. The value runs from the first double quote to the last one on its line, as is
// (no escapes), so any text without a line break survives a write and a read. Blank lines and lines that
// begin with '#' are skipped; every other line must have this form. Values come out valid UTF-8 (see
// repairUtf8); the numbers of the lines whose value needed it are added to `repairedLines`. On a malformed
// line, returns false and sets `error` to "line N: ..." (1-based).
bool parseKeyValues(const std::string& text, std::vector<KeyValue>* entries,
                    std::vector<size_t>* repairedLines, std::string* error);

// Reads and parses a file of at most kMaxKeyValueFileBytes; ErrorCode::kNotFound when it does not exist.
// `notice` is cleared, or, when values were not valid UTF-8, says so naming the file and lines: the caller
// logs it.
Status readKeyValueFile(const std::string& path, std::vector<KeyValue>* entries, std::string* notice);

// KEY="value" with a line end. The key must be a valid name and the value must hold no line break.
std::string formatKeyValue(const std::string& key, const std::string& value);

// The text of a KEY="value" file with every line of `key` set to `value`, the other lines (comments
// included) kept as they are. When no line has the key: `add` appends one, otherwise `found` is false and
// the text unchanged. `found` may be null.
std::string setKeyValue(const std::string& text, const std::string& key, const std::string& value, bool add,
                        bool* found);

// The value may stand in a KEY="value" line.
bool isStorableValue(const std::string& value);

}  // namespace base

#endif  // BASE_KV_FILE_H_
