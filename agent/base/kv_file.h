#ifndef AGENT_BASE_KV_FILE_H_
#define AGENT_BASE_KV_FILE_H_

#include <string>
#include <vector>

#include "agent/base/status.h"

namespace kragent {

// One KEY="value" line of a configuration file (node.conf, ve.conf, the agent's own settings).
struct KeyValue {
    std::string key;
    std::string value;
};

// Parses KEY="value" lines. The value runs from the first double quote to the last one on its line, as is
// (no escapes), so any text without a line break survives a write and a read. Blank lines and lines that
// begin with '#' are skipped; every other line must have this form. On a malformed line, returns false and
// sets `error` to "line N: ..." (1-based).
bool parseKeyValues(const std::string& text, std::vector<KeyValue>* entries, std::string* error);

// Reads and parses a file; ErrorCode::kNotFound when it does not exist.
Status readKeyValueFile(const std::string& path, std::vector<KeyValue>* entries);

// KEY="value" with a line end. The key must be a valid name and the value must hold no line break.
std::string formatKeyValue(const std::string& key, const std::string& value);

// The value may stand in a KEY="value" line.
bool isStorableValue(const std::string& value);

}  // namespace kragent

#endif  // AGENT_BASE_KV_FILE_H_
