/*
 * Pins down the KEY="value" file format: parsing text, formatting a value, replacing a key's
 * value, and reading a file within a size limit. The parsing tests mostly go through parse, which
 * flattens entries to pairs. The file tests share a fixture that makes a new folder for each test
 * and deletes it afterwards. Values are taken literally, without escape sequences, and bytes that
 * are not UTF-8 are converted and reported by line instead of refused.
 */
#include "base/kv_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kragent {

using base::ErrorCode;
using base::formatKeyValue;
using base::isStorableValue;
using base::KeyValue;
using base::kMaxKeyValueFileBytes;
using base::parseKeyValues;
using base::readKeyValueFile;
using base::setKeyValue;
using base::Status;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// On a parse error the result is empty and repairedLines stays untouched; callers print the error
// text next to the failed comparison.
Pairs parse(const std::string& text, std::string* error, std::vector<size_t>* repairedLines = nullptr) {
    std::vector<KeyValue> entries;
    std::vector<size_t> repaired;
    Pairs pairs;
    if (!parseKeyValues(text, &entries, &repaired, error)) return pairs;
    if (repairedLines != nullptr) *repairedLines = repaired;
    for (const KeyValue& entry : entries) pairs.emplace_back(entry.key, entry.value);
    return pairs;
}

TEST(KeyValueFile, ReadsValuesAsTheyStand) {
    std::string error;
    // A value runs from the quote after the equals sign to the last quote on the line, once blanks
    // and a carriage return at the end are dropped. Inner quotes and backslashes therefore need no
    // escaping, and the last line needs no line end.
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

TEST(KeyValueFile, ValuesComeOutValidUtf8AndTheLinesThatWereNotAreNamed) {
    std::string error;
    std::vector<size_t> repaired;
    // A stray byte is read as Latin-1, so E9 becomes C3 A9, while the valid pair C3 A9 in the same
    // value stays as it is.
    EXPECT_EQ(
        parse("NAME=\"caf\xE9\"\n"
              "# stray \xFF in a comment\n"
              "HOSTNAME=\"caf\xC3\xA9\"\n"
              "DESCRIPTION=\"\xC3\xA9t\xE9\"\n",
              &error, &repaired),
        (Pairs{{"NAME", "caf\xC3\xA9"}, {"HOSTNAME", "caf\xC3\xA9"}, {"DESCRIPTION", "\xC3\xA9t\xC3\xA9"}}))
        << error;
    EXPECT_EQ(repaired, (std::vector<size_t>{1, 4}));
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
        std::vector<size_t> repaired;
        EXPECT_FALSE(parseKeyValues(c.first, &entries, &repaired, &error)) << c.first;
        EXPECT_EQ(error, c.second) << c.first;
    }
}

TEST(KeyValueFile, StorableValuesSurviveAWriteAndARead) {
    // Values with quotes inside or at the end survive because the parser looks for the last quote
    // on the line, not the next one.
    for (const std::string value :
         {"", "plain", "a \"quoted\" word", "\"", "\\\\srv\\share", "ends with a quote\""}) {
        ASSERT_TRUE(isStorableValue(value));
        std::string error;
        EXPECT_EQ(parse(formatKeyValue("KEY", value), &error), (Pairs{{"KEY", value}})) << value;
    }
    EXPECT_FALSE(isStorableValue("two\nlines"));
    EXPECT_FALSE(isStorableValue("carriage\rreturn"));
    // The length is given because a plain literal would end at the NUL and leave just "nul", which
    // is storable.
    EXPECT_FALSE(isStorableValue(std::string("nul\0byte", 8)));
}

class KeyValueFileRead : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kv_file_testXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writing to an existing name replaces its content, which lets a loop reuse ve.conf. The
    // stream is a temporary, so the file is flushed and closed before the path is returned.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string folder_;
};

// A value that makes the file exactly `size` bytes long.
std::string fileOfSize(size_t size) { return "A=\"" + std::string(size - 5, 'x') + "\"\n"; }

TEST_F(KeyValueFileRead, TakesFilesUpToTheLimit) {
    std::vector<KeyValue> entries;
    // Filled beforehand to show that a read with nothing to report clears the notice.
    std::string notice = "left from before";
    ASSERT_TRUE(
        readKeyValueFile(write("ve.conf", fileOfSize(kMaxKeyValueFileBytes)), &entries, &notice).ok());
    ASSERT_EQ(entries.size(), 1u);
    // The other five bytes are the key, the equals sign, the two quotes and the line end; the
    // limit applies to the file, not to the value.
    EXPECT_EQ(entries[0].value.size(), kMaxKeyValueFileBytes - 5);
    EXPECT_EQ(notice, "");
}

TEST_F(KeyValueFileRead, NamesTheFileAndTheLinesThatWereNotUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A=\"ok\"\nNAME=\"caf\xE9\"\n", ", line 2: not valid UTF-8, stray bytes read as Latin-1"},
        {"NAME=\"caf\xE9\"\n# \xFF\nB=\"\xFF\"\nC=\"\xC0\"\n",
         ", line 1 (and 2 more): not valid UTF-8, stray bytes read as Latin-1"},
    };
    for (const auto& c : cases) {
        std::string path = write("ve.conf", c.first);
        std::vector<KeyValue> entries;
        std::string notice;
        ASSERT_TRUE(readKeyValueFile(path, &entries, &notice).ok()) << c.first;
        EXPECT_EQ(notice, path + c.second);
    }
}

TEST(SetKeyValue, ReplacesEveryLineOfTheKeyAndKeepsTheRest) {
    // Both VEID lines are rewritten, and the blanks around the first one go. VEID_X stays, as the
    // whole key has to match.
    const std::string text = "# comment\nNAME=\"web\"\n\n  VEID=\"101\"  \nVEID_X=\"1\"\nVEID=\"7\"\n";
    bool found = false;
    EXPECT_EQ(setKeyValue(text, "VEID", "250", false, &found),
              "# comment\nNAME=\"web\"\n\nVEID=\"250\"\nVEID_X=\"1\"\nVEID=\"250\"\n");
    EXPECT_TRUE(found);
    // The flag decides whether a missing key is appended. Either way the text gains the line end
    // it lacked, and found turns false.
    const std::vector<std::pair<bool, std::string>> cases = {
        {false, "NAME=\"web\"\n"},
        {true, "NAME=\"web\"\nVEID=\"250\"\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setKeyValue("NAME=\"web\"", "VEID", "250", c.first, &found), c.second);
        EXPECT_FALSE(found);
    }
}

TEST_F(KeyValueFileRead, RefusesWhatIsNoSmallRegularFileNamingIt) {
    // One byte over the limit is enough to be refused; together with the test of a file exactly at
    // the limit this fixes the boundary.
    std::string large = write("large.conf", fileOfSize(kMaxKeyValueFileBytes + 1));
    std::string huge = write("huge.conf", fileOfSize(8 * kMaxKeyValueFileBytes));
    std::string pipe = folder_ + "/pipe.conf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // no writer: a blocking open would wait forever
    std::string folder = folder_ + "/folder.conf";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {large, large + ": larger than 65536 bytes"},
        {huge, huge + ": larger than 65536 bytes"},
        {pipe, pipe + ": not a regular file"},
        {folder, folder + ": not a regular file"},
    };
    for (const auto& c : cases) {
        std::vector<KeyValue> entries;
        std::string notice;
        Status status = readKeyValueFile(c.first, &entries, &notice);
        EXPECT_TRUE(status.is(ErrorCode::kInvalidArgument)) << c.first;
        EXPECT_EQ(status.message(), c.second);
        // A refused file must leave no entries behind, not even those that would fit within the
        // limit.
        EXPECT_TRUE(entries.empty()) << c.first;
    }
    std::vector<KeyValue> entries;
    std::string notice;
    // A missing file has a code of its own, so a caller can tell it from a file that is there but
    // refused.
    EXPECT_TRUE(readKeyValueFile(folder_ + "/missing.conf", &entries, &notice).is(ErrorCode::kNotFound));
}

}  // namespace
}  // namespace kragent
