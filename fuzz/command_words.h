#ifndef FUZZ_COMMAND_WORDS_H_
#define FUZZ_COMMAND_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A command line made of a fuzz input: words separated by NUL bytes, as they can't hold one, behind a
// program name. Owns the words that argv points to.
class CommandWords {
public:
    CommandWords(const uint8_t* data, size_t size) {
        words_.emplace_back("program");
        std::string word;
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != 0) {
                word.push_back(static_cast<char>(data[i]));
                continue;
            }
            words_.push_back(word);
            word.clear();
        }
        if (size > 0) words_.push_back(word);
        for (std::string& each : words_) argv_.push_back(&each[0]);
        argv_.push_back(nullptr);
    }
    CommandWords(const CommandWords&) = delete;
    CommandWords& operator=(const CommandWords&) = delete;

    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

#endif  // FUZZ_COMMAND_WORDS_H_
