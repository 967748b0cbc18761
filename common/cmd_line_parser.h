#ifndef COMMON_CMD_LINE_PARSER_H_
#define COMMON_CMD_LINE_PARSER_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "common/cmd_line_argument.h"

// Word classification. A long option word is longer than two characters and begins with '-'
// (--list and -list both name "list"); a short one is exactly '-' and one character.
const char* longOptionName(const char* word);
char shortOptionLetter(const char* word);
bool isOptionWord(const char* word);

// Lookups in one static option table; the first matching row wins.
class CmdLineArgumentTable {
public:
    explicit CmdLineArgumentTable(const CmdLineArgumentSpec* rows) : rows_(rows) {}

    // The option's id; 0 for an option word the table does not know; -1 for a word that is no option.
    int32_t findId(const char* word) const;

    // A new argument built from the first row with the id, after it parsed its value from the front of
    // tokens; empty when no row carries the id.
    CmdLineArgumentPtr createArgument(CmdLineTokens& tokens, int32_t id) const;

private:
    const CmdLineArgumentSpec* rows_;
};

// The options of one table taken from the front of the token list; parsing stops at the first word
// that is not an option of the table and leaves it in the list. The last occurrence of an option wins.
class CmdLineArguments {
public:
    CmdLineArguments(CmdLineTokens& tokens, const CmdLineArgumentSpec* table);

    // The option given with the id, or empty when it was not given.
    CmdLineArgumentPtr get(int32_t id) const;

private:
    std::map<int32_t, CmdLineArgumentPtr> arguments_;
};

// The texts of a list of strings' elements, in order.
std::list<std::string> elementTexts(const CmdLineArgument& list);

#endif  // COMMON_CMD_LINE_PARSER_H_
