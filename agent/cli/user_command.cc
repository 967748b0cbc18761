#include "agent/cli/user_command.h"

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agent/access/user_file.h"
#include "agent/base/log.h"
#include "agent/node/node_layout.h"

namespace kragent {
namespace {

// The terminal's modes from before echo went off; written only while no handler below is installed.
termios savedModes;

// A signal that ends the program at the prompt must not leave the terminal without echo. The handler is
// installed with SA_RESETHAND, so the raised signal then takes its default effect.
void restoreTerminalAndRaise(int signum) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedModes);
    ::raise(signum);
}

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Turns off the terminal's echo while it lives, when standard input is a terminal.
class EchoOff {
public:
    EchoOff() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndRaise;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kEndingSignals[i], &action, &previous_[i]);
        handlersInstalled_ = true;
        termios quiet = savedModes;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedModes);
            std::fputs("\n", stderr);
        }
        if (handlersInstalled_) {
            for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

    struct sigaction previous_[kSignalCount] = {};
    bool handlersInstalled_ = false;
    bool active_ = false;
};

// One line without its line end; false at an end of input before any line end or character.
bool readLine(std::string* line) {
    line->clear();
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return any;
        any = true;
        if (c == '\n') break;
        line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

}  // namespace

int runUserAdd(const std::string& root, const std::string& login) {
    if (!isValidLogin(login)) {
        logLine("invalid login \"" + login + "\": it must be printable, without blanks or ':'");
        return 1;
    }
    NodeLayout layout(root);
    Status status = layout.prepare();
    if (!status.ok()) {
        logLine(status.message());
        return 1;
    }
    std::string password;
    bool gotLine;
    {
        // The prompt comes once echo is off: keys typed after it are not flushed away.
        EchoOff echoOff;
        if (::isatty(STDIN_FILENO)) std::fputs("Password: ", stderr);
        gotLine = readLine(&password);
    }
    if (!gotLine || password.empty()) {
        logLine("no password given on standard input");
        return 1;
    }
    status = UserFile(layout.users()).add(login, password);
    sodium_memzero(&password[0], password.size());
    if (!status.ok()) {
        logLine(status.message());
        return 1;
    }
    logLine("user \"" + login + "\" stored");
    return 0;
}

}  // namespace kragent
