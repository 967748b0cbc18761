/*
 * Exercises the command line parser in layers: how a single word is classified, how it maps to an
 * option ID, and how a list of words becomes typed arguments. The parser takes words from the
 * front of the token list, so the tests check what is left as well as the values. Words keeps the
 * strings alive that the tokens point to. Words that don't fit an option's type are expected to
 * raise BadType.
 */
#include "common/cmd_line_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The columns are ID, short letter, long name and value type; 0 or nullptr stands for a name the
// option doesn't have. The row of zeros ends the table, so new rows go before it.
const CmdLineArgumentSpec kTable[] = {
    {5, 'l', "list", Bool},
    {6, 'r', "remove", ListOf | String},
    {15, 'd', "dir", String},
    {18, 'e', nullptr, ListOf | String},
    {25, 0, "count", Int},
    {26, 0, "when", Date},
    {27, 'n', nullptr, ListOf | Int},
    {5, 'L', "all", Bool},  // alias of id 5: the first row gives the names
    {0, 0, nullptr, 0},
};

// Owns the words so that the token list can point into them, as it points into argv.
struct Words {
    // The pointers are taken once the strings are in their final place. Changing storage later, or
    // copying a Words, would leave tokens that don't point into their own storage.
    explicit Words(std::vector<std::string> words) : storage(std::move(words)) {
        for (const std::string& w : storage) tokens.push_back(w.c_str());
    }
    std::vector<std::string> remaining() const { return {tokens.begin(), tokens.end()}; }
    std::vector<std::string> storage;
    CmdLineTokens tokens;
};

// Reads the elements as strings, so it suits the ListOf | String options and not the integer list
// of -n.
std::vector<std::string> elements(const CmdLineArgumentPtr& argument) {
    std::vector<std::string> out;
    for (const CmdLineArgumentPtr& element : argument->listValue().elements()) {
        out.push_back(element->stringValue());
    }
    return out;
}

TEST(WordClassification, LongShortAndPlainWords) {
    struct Case {
        const char* word;
        const char* longName;
        char letter;
    } cases[] = {
        {"--list", "list", 0}, {"-list", "list", 0}, {"-l", nullptr, 'l'},
        {"--", nullptr, '-'},  {"-", nullptr, 0},    {"", nullptr, 0},
        {"list", nullptr, 0},  {"-lf", "lf", 0},     {"--storage=x", "storage=x", 0},
        {"101", nullptr, 0},   {"-5", nullptr, '5'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // One dash followed by several characters is a long name, so -lf is the name "lf" and not
        // the letters l and f. A lone dash is no option, while "--" counts as the letter '-'.
        const char* name = longOptionName(c.word);
        // A std::string can't be made from a null pointer, so both sides use a marker text for it.
        EXPECT_EQ(name ? std::string(name) : "<null>", c.longName ? std::string(c.longName) : "<null>");
        EXPECT_EQ(shortOptionLetter(c.word), c.letter);
        EXPECT_EQ(isOptionWord(c.word), c.longName != nullptr || c.letter != 0);
    }
}

TEST(CmdLineArgumentTable, FindId) {
    CmdLineArgumentTable table(kTable);
    struct Case {
        const char* word;
        int32_t id;
    } cases[] = {
        {"-l", 5},     {"--list", 5}, {"-list", 5}, {"--l", 0}, {"-lf", 0},
        {"-L", 5},     {"--all", 5},  {"-x", 0},    {"--", 0},  {"-", -1},
        {"plain", -1}, {"", -1},      {"-e", 18},   {"--e", 0}, {"--storage=x", 0},
    };
    // There are three outcomes: the ID of a known option, 0 for an option word that isn't in the
    // table, and -1 for a word that is no option. Letters and long names aren't interchangeable:
    // -e has no long name, so --e gives 0.
    for (const Case& c : cases) EXPECT_EQ(table.findId(c.word), c.id) << c.word;
}

TEST(CmdLineArguments, StopsAtFirstForeignWordAndLeavesIt) {
    for (const char* stop : {"101", "--unknown", "-", "-z"}) {
        Words w({"-l", stop, "-l"});
        CmdLineArguments args(w.tokens, kTable);
        EXPECT_TRUE(args.get(5));
        // The parser removes the words it consumes from w.tokens itself. The second -l stays
        // although it is a known option, because the first foreign word ends the parsing.
        EXPECT_EQ(w.remaining(), (std::vector<std::string>{stop, "-l"}));
    }
}

TEST(CmdLineArguments, AliasBuildsFromFirstRowAndLastOccurrenceWins) {
    Words w({"-L", "-e", "1", "-e", "2", "--dir", "a", "-d", "b"});
    CmdLineArguments args(w.tokens, kTable);
    CmdLineArgumentPtr list = args.get(5);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->longName, "list");
    EXPECT_EQ(list->shortName, 'l');
    // The second -e replaces the first list instead of adding to it.
    EXPECT_EQ(elements(args.get(18)), std::vector<std::string>{"2"});
    EXPECT_EQ(args.get(15)->stringValue(), "b");
    // An option that was not given yields an empty pointer.
    EXPECT_FALSE(args.get(6));
    EXPECT_TRUE(w.tokens.empty());
}

TEST(CmdLineArguments, ListTakesNonOptionWordsOnly) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> items;
        std::vector<std::string> left;
    } cases[] = {
        {{"-e", "101", "102", "--force"}, {"101", "102"}, {"--force"}},
        {{"-e", "101", "-5", "7"}, {"101"}, {"-5", "7"}},
        {{"-r", "--storage", "x"}, {}, {"--storage", "x"}},
        {{"-e", "a,b", "-"}, {"a,b", "-"}, {}},
    };
    for (const Case& c : cases) {
        Words w(c.words);
        CmdLineArguments args(w.tokens, kTable);
        CmdLineArgumentPtr list = args.get(c.words[0] == "-e" ? 18 : 6);
        ASSERT_TRUE(list);
        EXPECT_EQ(elements(list), c.items);
        // -5 counts as an option word, so it ends the list and stays behind with 7, whereas a lone
        // dash is taken as an item. A -r followed by an option gives an empty list; -r as the very
        // last word is an error instead, as BadTypeNamesTheOption shows.
        EXPECT_EQ(w.remaining(), c.left);
    }
}

TEST(CmdLineArguments, StringTakesTheNextWordWhateverItLooksLike) {
    Words w({"--dir", "--list"});
    CmdLineArguments args(w.tokens, kTable);
    // The word is used up as the value of --dir, so it is not parsed again as an option.
    EXPECT_EQ(args.get(15)->stringValue(), "--list");
    EXPECT_FALSE(args.get(5));
}

TEST(CmdLineArguments, IntegerConvertsLikeStrtoul) {
    struct Case {
        const char* word;
        int32_t value;
    } cases[] = {{"12", 12},         {"12abc", 12},       {"-5", -5},           {"  7", 7},        {"+3", 3},
                 {"4294967295", -1}, {"99999999999", -1}, {"-99999999999", -1}, {"-4294967295", 1}};
    for (const Case& c : cases) {
        Words w({"--count", c.word});
        CmdLineArguments args(w.tokens, kTable);
        // Values behave like a 32-bit unsigned long stored in an int: 4294967295 has all bits set
        // and reads as -1, and -4294967295 wraps round to 1. Beyond that range the result is the
        // largest value whatever the sign, hence -1 for -99999999999 too.
        EXPECT_EQ(args.get(25)->intValue(), c.value) << c.word;
        EXPECT_TRUE(w.tokens.empty());
    }
}

TEST(CmdLineArguments, BadTypeNamesTheOption) {
    struct Case {
        std::vector<std::string> words;
        std::string type;
        std::string longName;
        char letter;
    } cases[] = {
        {{"-r"}, "list", "remove", 'r'},
        {{"-e"}, "list", "", 'e'},
        {{"--dir"}, "string", "dir", 'd'},
        {{"--count"}, "integer", "count", 0},
        {{"--count", "abc"}, "integer", "count", 0},
        {{"--when", "2020-01-01"}, "date", "when", 0},
        {{"-n", "1", "x"}, "list", "", 'n'},
    };
    for (const Case& c : cases) {
        Words w(c.words);
        try {
            CmdLineArguments args(w.tokens, kTable);
            // Reached only if the constructor, which does the parsing, did not throw.
            ADD_FAILURE() << c.words[0] << " parsed";
        } catch (const CmdLineArgument::BadType& e) {
            // For "-n 1 x" the bad word is an element, yet the error gives the list type and the
            // option that the list belongs to.
            EXPECT_EQ(e.what(), c.type);
            EXPECT_EQ(e.longName, c.longName);
            EXPECT_EQ(e.shortName, c.letter);
        }
    }
}

TEST(CmdLineArgument, AccessorOfAnotherKindNamesNoOption) {
    Words w({"-l"});
    CmdLineArguments args(w.tokens, kTable);
    try {
        args.get(5)->stringValue();
        FAIL();
    } catch (const CmdLineArgument::BadType& e) {
        // The text names the kind the argument has, not the one asked for. The option's names stay
        // empty, although the argument itself carries them.
        EXPECT_EQ(std::string(e.what()), "boolean");
        EXPECT_EQ(e.longName, "");
        EXPECT_EQ(e.shortName, 0);
    }
}

TEST(CmdLineArgumentString, WideLengthLimit) {
    std::string fits(1023, 'a');
    std::string tooLong(1024, 'a');
    Words w({"--dir", fits, "--dir", tooLong});
    // Splits the four tokens into two command lines that share the strings in w.
    CmdLineTokens first{w.tokens.front(), *std::next(w.tokens.begin())};
    EXPECT_EQ(CmdLineArguments(first, kTable).get(15)->stringValue(), fits);
    CmdLineTokens second{*std::next(w.tokens.begin(), 2), w.tokens.back()};
    // One character over the limit makes the value empty and raises no error.
    EXPECT_EQ(CmdLineArguments(second, kTable).get(15)->stringValue(), "");
}

TEST(CmdLineArgumentString, NonAsciiTextReachesTheAgentsAsUtf8) {
    // 1023 two-byte characters still fit: the limit counts characters, not bytes.
    std::string word;
    for (int i = 0; i < 1023; ++i) word += "\xc3\xa9";
    Words w({"--dir", word});
    CmdLineArguments args(w.tokens, kTable);
    // All 2046 bytes come back unchanged; with a limit in bytes the word would be too long and
    // come back empty.
    EXPECT_EQ(args.get(15)->stringValue(), word);
}

}  // namespace
