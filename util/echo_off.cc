#include "util/echo_off.h"

#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The terminal's modes with echo on; written before the handlers that read it are installed.
termios echoOnModes;

// Installed with SA_RESETHAND: the signal raised again takes its default effect once this returns.
void switchEchoOnAndRaise(int signo) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &echoOnModes);
    ::raise(signo);
}

}  // namespace

EchoOff::EchoOff() {
    static_assert(sizeof kEndingSignals / sizeof kEndingSignals[0] == kSignalCount, "one slot per signal");
    termios modes{};
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &modes) != 0) return;
    echoOnModes = modes;
    echoOnModes.c_lflag |= ECHO;
    struct sigaction action {};
    action.sa_handler = switchEchoOnAndRaise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        // An ignored signal stays ignored: it must not start to end the program.
        if (::sigaction(kEndingSignals[i], nullptr, &previous_[i]) != 0 || previous_[i].sa_handler == SIG_IGN)
            continue;
        replaced_[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH: keys typed before the switch are dropped rather than read as part of the secret.
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &modes) == 0;
}

EchoOff::~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &echoOnModes);
    for (int i = 0; i < kSignalCount; ++i) {
        if (replaced_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
}
