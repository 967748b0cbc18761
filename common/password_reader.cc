#include "common/password_reader.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>

#include "util/echo_off.h"
#include "util/secret.h"

namespace {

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

}  // namespace

PasswordReader::~PasswordReader() { wipeSecret(password); }

bool PasswordReader::readHidden(const std::string& prompt) {
    wipeSecret(password);
    password.reserve(256);  // typing then rarely reallocates, which would leave copies behind
    cancelled_ = false;
    if (!isatty(STDIN_FILENO)) {
        std::cout << prompt << " " << std::flush;
        return readWord(password);
    }
    std::atomic<bool> interrupted{false};
    bool completed = false;
    {
        // The interrupt handler is in place before echo goes off and until echo is back on: an interrupt
        // never ends the process with echo off.
        interrupt_detail::drainWakeDescriptor();
        PassSigHandler handler(&interrupted);
        EchoOff echoOff;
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
            if (result == ReadResult::End) break;  // nothing more will come: no answer
            if (c == '\n' || c == '\r') {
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
        cancelled_ = true;
    }
    return completed;
}

bool PasswordReader::readWord(std::string& word) {
    if (std::cin >> word) return true;
    // The input ended before a word: the prompt gets no answer, and its line is ended as after Ctrl-C.
    std::cerr << std::endl;
    cancelled_ = true;
    return false;
}

const std::string& PasswordReader::askPassword() {
    readHidden(login + "@" + address + "'s password: ");
    return password;
}

const std::string& PasswordReader::askLogin() {
    cancelled_ = false;
    std::cout << "Login to " << address << ": " << std::flush;
    readWord(login);
    return login;
}

PasswordReader::PassSigHandler::PassSigHandler(std::atomic<bool>* interrupted) : interrupted_(interrupted) {
    install();
}

PasswordReader::PassSigHandler::~PassSigHandler() { uninstall(); }

void PasswordReader::PassSigHandler::onSignal() { *interrupted_ = true; }
