/*
 * Checks that EchoOff hides typed input while it lives and switches echo on again, whether its
 * scope ends or a signal ends the program. The fixture puts a pseudo-terminal in place of standard
 * input, which EchoOff works on, and looks at the modes through its own slave descriptor. Tests
 * that raise signals do so in a forked child, whose terminal the parent shares and can inspect
 * afterwards.
 */
#include "util/echo_off.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Standard input is the slave side of a new pseudo-terminal while the test runs.
class TerminalInput : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        savedInput_ = dup(STDIN_FILENO);
        ASSERT_EQ(dup2(slave_, STDIN_FILENO), STDIN_FILENO);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp stopped it halfway, so descriptors still at
        // -1 are skipped.
        if (savedInput_ >= 0) dup2(savedInput_, STDIN_FILENO);
        for (int fd : {savedInput_, slave_, master_}) {
            if (fd >= 0) close(fd);
        }
    }

    tcflag_t localModes() const {
        termios modes{};
        EXPECT_EQ(tcgetattr(slave_, &modes), 0);
        return modes.c_lflag;
    }
    bool echoOn() const { return (localModes() & ECHO) != 0; }
    void setEcho(bool on) {
        termios modes{};
        ASSERT_EQ(tcgetattr(slave_, &modes), 0);
        modes.c_lflag = on ? modes.c_lflag | ECHO : modes.c_lflag & ~ECHO;
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    int savedInput_ = -1;
};

TEST_F(TerminalInput, EchoIsOffWhileTheSwitchLivesAndOnAfterwards) {
    for (bool echoBefore : {true, false}) {
        SCOPED_TRACE(echoBefore ? "echo on before" : "echo off before");
        setEcho(echoBefore);
        {
            EchoOff echoOff;
            EXPECT_TRUE(echoOff.active());
            EXPECT_FALSE(echoOn());
            // Line editing and the interrupt keys stay.
            EXPECT_EQ(localModes() & (ICANON | ISIG), static_cast<tcflag_t>(ICANON | ISIG));
        }
        // Echo ends up on even when it was off before: the former state isn't restored.
        EXPECT_TRUE(echoOn());
    }
}

TEST_F(TerminalInput, ASignalThatEndsTheProgramSwitchesEchoOnFirst) {
    for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        setEcho(true);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGQUIT's default action can write a core file; a limit of zero prevents that.
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            EchoOff echoOff;
            // Exit status 2 means that EchoOff was not active, 3 that the process outlived the
            // signal; the parent prints the status when the child didn't die by a signal.
            if (!echoOff.active()) _exit(2);
            raise(signo);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signo);
        EXPECT_TRUE(echoOn());
    }
}

TEST_F(TerminalInput, AnIgnoredSignalStaysIgnored) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        {
            EchoOff echoOff;
            // Has to return: if EchoOff replaced the ignored action with a handler that ends the
            // program, the child would die here and WIFEXITED would fail in the parent.
            raise(SIGHUP);
        }
        struct sigaction action {};
        sigaction(SIGHUP, nullptr, &action);
        _exit(action.sa_handler == SIG_IGN ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(echoOn());
}

TEST(EchoOff, LeavesInputThatIsNoTerminalAlone) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int savedInput = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    // Compared with the action in force while EchoOff lives: without a terminal the SIGTERM
    // handler has to stay as it was.
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    {
        EchoOff echoOff;
        EXPECT_FALSE(echoOff.active());
        struct sigaction during {};
        sigaction(SIGTERM, nullptr, &during);
        EXPECT_EQ(during.sa_handler, before.sa_handler);
    }
    dup2(savedInput, STDIN_FILENO);
    for (int fd : {savedInput, ends[0], ends[1]}) close(fd);
}

}  // namespace
