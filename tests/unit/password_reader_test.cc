#include "common/password_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "tests/unit/stream_capture.h"

namespace {

// Standard input is a pipe that holds the given bytes and then ends, as a file or a pipe of a script would
// be; the prompts written to std::cout land in a string.
class PipedInput : public ::testing::Test {
protected:
    void SetUp() override {
        savedInput_ = dup(STDIN_FILENO);
        ASSERT_GE(savedInput_, 0);
        savedOutput_ = std::cout.rdbuf(prompts_.rdbuf());
    }
    void TearDown() override {
        std::cout.rdbuf(savedOutput_);
        dropRest();
        dup2(savedInput_, STDIN_FILENO);
        close(savedInput_);
    }

    void feed(const std::string& bytes) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(ends[1]);
        dropRest();
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        fed_ = true;
        prompts_.str("");
    }

    std::string prompts() const { return prompts_.str(); }

private:
    // Reads what the earlier input left in the streams' buffers; the end of input it then meets is
    // remembered by both the C and the C++ stream until cleared.
    void dropRest() {
        if (fed_) std::cin.ignore(std::numeric_limits<std::streamsize>::max());
        clearerr(stdin);
        std::cin.clear();
    }

    int savedInput_ = -1;
    bool fed_ = false;
    std::streambuf* savedOutput_ = nullptr;
    std::ostringstream prompts_;
};

TEST_F(PipedInput, EndOfInputLeavesAPromptWithoutAnAnswer) {
    struct Case {
        const char* input;
        bool askLogin;
        bool cancelled;
        const char* answer;  // the login, or else the password, when not cancelled
        const char* prompts;
        const char* messages;
    } cases[] = {
        {"", true, true, "", "Login to node1: ", "\n"},
        {"", false, true, "", "admin@node1's password:  ", "\n"},
        {" \n\t\n", false, true, "", "admin@node1's password:  ", "\n"},
        {"alice\n", true, false, "alice", "Login to node1: ", ""},
        // A word that the end of input follows is an answer all the same.
        {"s3cret", false, false, "s3cret", "admin@node1's password:  ", ""},
        {"pass word\n", false, false, "pass", "admin@node1's password:  ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.askLogin ? "login, " : "password, ") + c.input);
        feed(c.input);
        PasswordReader reader;
        reader.setAddress("node1");
        reader.setLogin("admin");
        StreamCapture messages(std::cerr);
        std::string answer = c.askLogin ? reader.askLogin() : reader.askPassword();
        EXPECT_EQ(reader.cancelled(), c.cancelled);
        if (!c.cancelled) {
            EXPECT_EQ(answer, c.answer);
        }
        EXPECT_EQ(prompts(), c.prompts);
        EXPECT_EQ(messages.text(), c.messages);
    }
}

TEST_F(PipedInput, AnAnsweredLoginDoesNotAnswerThePassword) {
    feed("alice\n");
    PasswordReader reader;
    reader.setAddress("node1");
    StreamCapture messages(std::cerr);
    EXPECT_EQ(reader.askLogin(), "alice");
    EXPECT_FALSE(reader.cancelled());
    reader.setLogin("alice");
    reader.askPassword();
    EXPECT_TRUE(reader.cancelled());
    EXPECT_EQ(prompts(), "Login to node1: alice@node1's password:  ");
    EXPECT_EQ(messages.text(), "\n");
}

}  // namespace
