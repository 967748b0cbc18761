#ifndef UTIL_ECHO_OFF_H_
#define UTIL_ECHO_OFF_H_

#include <signal.h>

// Switches the echo of the terminal on standard input off while it lives, when standard input is a
// terminal; canonical mode and the interrupt keys stay, so line editing and Ctrl-C keep working. Echo is
// switched on when it goes, also if it was off before. A signal that ends the program meanwhile (SIGINT,
// SIGQUIT, SIGTERM or SIGHUP, where the process neither ignores nor blocks it) switches echo on before it
// takes its default effect, so the terminal is never left without echo. One at a time, main thread only.
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // Echo was switched off: the Enter that ends the typed line is not shown either.
    bool active() const { return active_; }

private:
    static constexpr int kSignalCount = 4;

    struct sigaction previous_[kSignalCount] = {};
    bool replaced_[kSignalCount] = {};
    bool active_ = false;
};

#endif  // UTIL_ECHO_OFF_H_
