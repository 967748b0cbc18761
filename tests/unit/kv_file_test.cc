#include "agent/base/kv_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kragent {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse(const std::string& text, std::string* error) {
    std::vector<KeyValue> entries;
    Pairs pairs;
    if (!parseKeyValues(text, &entries, error)) return pairs;
    for (const KeyValue& entry : entries) pairs.emplace_back(entry.key, entry.value);
    return pairs;
}

TEST(KeyValueFile, ReadsValuesAsTheyStand) {
    std::string error;
    EXPECT_EQ(parse("NAME=\"web\"\n"
                    "  # a comment\n"
                    "\n"
                    "\tIP_ADDRESS=\"10.0.0.1 10.0.0.2\"  \r\n"
                    "DESCRIPTION=\"say \"hi\" \\o/\"\n"
                    "PATH=\"\\\\srv\\share\"\n"
                    "EMPTY=\"\"\n"
                    "_x1=\"last line without a line end\"",
                    &error),
              (Pairs{{"NAME", "web"},
                     {"IP_ADDRESS", "10.0.0.1 10.0.0.2"},
                     {"DESCRIPTION", "say \"hi\" \\o/"},
                     {"PATH", "\\\\srv\\share"},
                     {"EMPTY", ""},
                     {"_x1", "last line without a line end"}}))
        << error;
}

TEST(KeyValueFile, NamesTheFirstMalformedLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NAME=web", "line 1: the value of NAME is not in double quotes"},
        {"A=\"1\"\nNAME=\"web", "line 2: the value of NAME is not in double quotes"},
        {"NAME=\"", "line 1: the value of NAME is not in double quotes"},
        {"NAME", "line 1: expected '=' after NAME"},
        {"NAME =\"x\"", "line 1: expected '=' after NAME"},
        {"1NAME=\"x\"", "line 1: expected KEY=\"value\""},
        {"\n\n=\"x\"", "line 3: expected KEY=\"value\""},
        {"NAME=\"x\" trailing", "line 1: the value of NAME is not in double quotes"},
    };
    for (const auto& c : cases) {
        std::string error;
        std::vector<KeyValue> entries;
        EXPECT_FALSE(parseKeyValues(c.first, &entries, &error)) << c.first;
        EXPECT_EQ(error, c.second) << c.first;
    }
}

TEST(KeyValueFile, StorableValuesSurviveAWriteAndARead) {
    for (const std::string value :
         {"", "plain", "a \"quoted\" word", "\"", "\\\\srv\\share", "ends with a quote\""}) {
        ASSERT_TRUE(isStorableValue(value));
        std::string error;
        EXPECT_EQ(parse(formatKeyValue("KEY", value), &error), (Pairs{{"KEY", value}})) << value;
    }
    EXPECT_FALSE(isStorableValue("two\nlines"));
    EXPECT_FALSE(isStorableValue("carriage\rreturn"));
    EXPECT_FALSE(isStorableValue(std::string("nul\0byte", 8)));
}

}  // namespace
}  // namespace kragent
