/*
 * Reads options from the front of the word list by a static table. CmdLineArguments looks up the
 * front word's id, removes the word and lets createArgument take the value behind it. It stops at
 * the first word without a positive id, which stays in front for the caller.
 */
#include "common/cmd_line_parser.h"

#include <cstring>

const char* longOptionName(const char* word) {
    // -v is left to shortOptionLetter, and so is --, whose letter is then '-'. -ab is one long
    // name, not two letters.
    if (std::strlen(word) <= 2 || word[0] != '-') return nullptr;
    return word[1] == '-' ? word + 2 : word + 1;
}

char shortOptionLetter(const char* word) {
    if (std::strlen(word) != 2 || word[0] != '-') return 0;
    return word[1];
}

bool isOptionWord(const char* word) {
    return longOptionName(word) != nullptr || shortOptionLetter(word) != 0;
}

int32_t CmdLineArgumentTable::findId(const char* word) const {
    if (const char* name = longOptionName(word)) {
        for (const CmdLineArgumentSpec* row = rows_; row->id != 0; ++row) {
            if (row->longName && std::strcmp(row->longName, name) == 0) return row->id;
        }
        return 0;
    }
    if (char letter = shortOptionLetter(word)) {
        for (const CmdLineArgumentSpec* row = rows_; row->id != 0; ++row) {
            if (row->shortName == letter) return row->id;
        }
        return 0;
    }
    return -1;
}

CmdLineArgumentPtr CmdLineArgumentTable::createArgument(CmdLineTokens& tokens, int32_t id) const {
    // The first row with the id supplies type and names, so an option given by its alias still
    // carries the first row's names.
    for (const CmdLineArgumentSpec* row = rows_; row->id != 0; ++row) {
        if (row->id != id) continue;
        CmdLineArgumentPtr argument = makeArgument(row->type, row->id, row->longName, row->shortName);
        if (argument && row->type != Bool) argument->parse(tokens);
        return argument;
    }
    return CmdLineArgumentPtr();
}

CmdLineArguments::CmdLineArguments(CmdLineTokens& tokens, const CmdLineArgumentSpec* table) {
    CmdLineArgumentTable lookup(table);
    while (!tokens.empty()) {
        int32_t id = lookup.findId(tokens.front());
        if (id <= 0) break;
        tokens.pop_front();
        // Aliases share the id and therefore the slot: a later occurrence replaces the earlier
        // value, lists included, instead of adding to it.
        arguments_[id] = lookup.createArgument(tokens, id);
    }
}

// Raises BadType when the argument is not a list or an element is not a string.
std::list<std::string> elementTexts(const CmdLineArgument& list) {
    std::list<std::string> texts;
    for (const CmdLineArgumentPtr& element : list.listValue().elements()) {
        texts.push_back(element->stringValue());
    }
    return texts;
}

CmdLineArgumentPtr CmdLineArguments::get(int32_t id) const {
    auto found = arguments_.find(id);
    return found == arguments_.end() ? CmdLineArgumentPtr() : found->second;
}
