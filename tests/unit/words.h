#ifndef TESTS_UNIT_WORDS_H_
#define TESTS_UNIT_WORDS_H_

#include <string>
#include <utility>
#include <vector>

#include "common/cmd_line_argument.h"

// A command line owned by the test: argv-style pointers and a token list into its words, as a program
// gets them from its argv.
class Words {
public:
    explicit Words(std::vector<std::string> words) : storage_(std::move(words)) {
        argv_.push_back(const_cast<char*>("program"));
        for (std::string& word : storage_) {
            argv_.push_back(&word[0]);
            tokens.push_back(word.c_str());
        }
        argv_.push_back(nullptr);
    }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;

    int argc() const { return static_cast<int>(argv_.size()) - 1; }
    char** argv() { return argv_.data(); }
    std::vector<std::string> remaining() const { return {tokens.begin(), tokens.end()}; }

    CmdLineTokens tokens;

private:
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
};

#endif  // TESTS_UNIT_WORDS_H_
