#include "common/password_reader.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>

namespace {

// Switches terminal echo off for its lifetime; canonical mode and signals stay, so line editing and
// Ctrl-C keep working. Echo is switched on when it goes, also if it was off before.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        termios mode{};
        if (tcgetattr(fd_, &mode) != 0) return;
        mode.c_lflag &= ~ECHO;
        applied_ = tcsetattr(fd_, TCSAFLUSH, &mode) == 0;
    }
    ~EchoOff() {
        termios mode{};
        if (!applied_ || tcgetattr(fd_, &mode) != 0) return;
        mode.c_lflag |= ECHO;
        tcsetattr(fd_, TCSANOW, &mode);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    bool applied_ = false;
};

enum class ReadResult { Char, Interrupted, Failed, End };

// Reads one byte of standard input, giving up as soon as an interrupt arrives. On Failed, error holds the
// system's error code.
ReadResult readOneByte(char& c, int& error) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_detail::wakeDescriptor(), POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return ReadResult::Failed;
        }
        if (fds[1].revents & POLLIN) return ReadResult::Interrupted;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return ReadResult::Char;
        if (n == 0) return ReadResult::End;
        if (errno != EINTR && errno != EAGAIN) {
            error = errno;
            return ReadResult::Failed;
        }
    }
}

// Overwrites the whole buffer of a password with '*', also the tail that a longer earlier password left
// beyond the current length. Written through a volatile pointer so that it is not dropped as a dead store.
void overwrite(std::string& password) {
    password.resize(password.capacity());
    volatile char* p = &password[0];
    for (size_t i = 0; i < password.size(); ++i) p[i] = '*';
}

}  // namespace

PasswordReader::~PasswordReader() { overwrite(password); }

bool PasswordReader::readHidden(const std::string& prompt) {
    overwrite(password);
    password.clear();
    password.reserve(256);  // typing then rarely reallocates, which would leave copies behind
    interrupted_ = false;
    if (!isatty(STDIN_FILENO)) {
        std::cout << prompt << " " << std::flush;
        std::cin >> password;
        return true;
    }
    std::atomic<bool> interrupted{false};
    bool completed = false;
    {
        // The interrupt handler is in place before echo goes off and until echo is back on: an interrupt
        // never ends the process with echo off.
        interrupt_detail::drainWakeDescriptor();
        PassSigHandler handler(&interrupted);
        EchoOff echoOff(STDIN_FILENO);
        // The prompt comes only once echo is off, so that what is typed after it shows is neither echoed nor
        // discarded by the switch.
        std::cout << prompt << " " << std::flush;
        while (!interrupted) {
            char c = 0;
            int error = 0;
            ReadResult result = readOneByte(c, error);
            if (result == ReadResult::Interrupted) break;
            if (result == ReadResult::Failed) {
                std::cerr << "Can't read from console, error = " << error << std::endl;
                break;
            }
            if (result == ReadResult::End || c == '\n' || c == '\r') {
                std::cerr << std::endl;
                completed = true;
                break;
            }
            password += c;
        }
    }
    if (!completed) {
        // The typed line was abandoned: end it so that what follows starts on a line of its own.
        std::cerr << std::endl;
        interrupted_ = true;
    }
    return completed;
}

const std::string& PasswordReader::askPassword() {
    readHidden(login + "@" + address + "'s password: ");
    return password;
}

const std::string& PasswordReader::askLogin() {
    std::cout << "Login to " << address << ": " << std::flush;
    std::cin >> login;
    return login;
}

PasswordReader::PassSigHandler::PassSigHandler(std::atomic<bool>* interrupted) : interrupted_(interrupted) {
    install();
}

void PasswordReader::PassSigHandler::onSignal() { *interrupted_ = true; }
