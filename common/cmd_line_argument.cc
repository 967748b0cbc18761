/*
 * Turns the words after an option into a typed value. makeArgument picks the class from the type
 * code, and parse then takes what it needs from the front of the shared token list. A word is
 * removed only after it was converted; a missing or unreadable value raises BadType.
 */
#include "common/cmd_line_argument.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/cmd_line_parser.h"
#include "common/locale_text.h"

bool readDecimal32(const char* word, int32_t* value) {
    char* end = nullptr;
    errno = 0;
    unsigned long read = std::strtoul(word, &end, 10);
    if (end == word) return false;
    // The conversion is a 32-bit one: a magnitude beyond 32 bits clamps to the largest value, and a
    // negative number wraps around within 32 bits.
    const char* sign = word + std::strspn(word, " \t\n\v\f\r");
    // strtoul negates the value of a word with '-', so negating again gives its size: -5 has
    // magnitude 5, passes the check and ends as -5, while 4294967296 is clamped and ends as -1.
    unsigned long magnitude = *sign == '-' ? 0 - read : read;
    if (errno == ERANGE || magnitude > UINT32_MAX) read = UINT32_MAX;
    *value = static_cast<int32_t>(static_cast<uint32_t>(read));
    return true;
}

void CmdLineArgumentInt::parse(CmdLineTokens& tokens) {
    if (tokens.empty() || !readDecimal32(tokens.front(), &value_)) throw badType();
    tokens.pop_front();
}

void CmdLineArgumentString::parse(CmdLineTokens& tokens) {
    if (tokens.empty()) throw badType();
    value_ = reencodeArgument(tokens.front());
    tokens.pop_front();
}

void CmdLineArgumentList::parse(CmdLineTokens& tokens) {
    if (tokens.empty()) throw badType();
    // An option word ends the list, even as the very first word, which leaves the list empty
    // without an error. A word such as -5 counts as an option here.
    while (!tokens.empty() && !isOptionWord(tokens.front())) {
        CmdLineArgumentPtr element =
            makeArgument(type & ~ListOf, id, longName.empty() ? nullptr : longName.c_str(), shortName);
        CmdLineTokens single{tokens.front()};
        try {
            element->parse(single);
        } catch (const BadType&) {
            // Raised anew so that the type name reported is the list's, not the element's.
            throw badType();
        }
        elements_.push_back(element);
        tokens.pop_front();
    }
}

void CmdLineArgumentDate::parse(CmdLineTokens&) { throw badType(); }

CmdLineArgumentPtr makeArgument(int32_t type, int32_t id, const char* longName, char shortName) {
    if (type & ListOf) return CmdLineArgumentPtr(new CmdLineArgumentList(type, id, longName, shortName));
    switch (type) {
        case Bool:
            return CmdLineArgumentPtr(new CmdLineArgumentBool(type, id, longName, shortName));
        case Int:
            return CmdLineArgumentPtr(new CmdLineArgumentInt(type, id, longName, shortName));
        case String:
            return CmdLineArgumentPtr(new CmdLineArgumentString(type, id, longName, shortName));
        case Date:
            return CmdLineArgumentPtr(new CmdLineArgumentDate(type, id, longName, shortName));
    }
    // An unknown code gives an empty pointer, which has to be tested before parse is called.
    return CmdLineArgumentPtr();
}
