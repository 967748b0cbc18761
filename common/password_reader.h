#ifndef COMMON_PASSWORD_READER_H_
#define COMMON_PASSWORD_READER_H_

#include <atomic>
#include <string>

#include "common/signal_handler.h"

// Asks for the login and the password of an agent connection on the console. The password is typed with
// echo off; when standard input is not a terminal both are read as plain words. Main thread only.
class PasswordReader {
public:
    PasswordReader() = default;
    PasswordReader(const PasswordReader&) = delete;
    PasswordReader& operator=(const PasswordReader&) = delete;
    virtual ~PasswordReader();  // wipes the password before it is released

    // Writes the prompt and reads one line with echo off into the password; false when the read was
    // interrupted, failed or met the end of input (the password then holds what was typed before).
    virtual bool readHidden(const std::string& prompt);

    void setAddress(const std::string& text) { address = text; }
    void setLogin(const std::string& text) { login = text; }
    // Prompts "login@address's password: " and returns what was typed.
    const std::string& askPassword();
    // Prompts "Login to address: " and returns the word typed.
    const std::string& askLogin();

    // The last prompt got no answer: it was ended by an interrupt (Ctrl-C), the end of input or a failed
    // read instead of Enter. Whatever it returned must not be used.
    bool cancelled() const { return cancelled_; }

    // Ends the pending hidden read; installed while the password is typed.
    class PassSigHandler final : public SignalHandlerBase {
    public:
        explicit PassSigHandler(std::atomic<bool>* interrupted);
        ~PassSigHandler() override;
        void onSignal() override;

    private:
        std::atomic<bool>* interrupted_;
    };

protected:
    std::string password;
    std::string login;
    std::string address;

private:
    // Reads one blank-delimited word when standard input is not a terminal; false at the end of input.
    bool readWord(std::string& word);

    bool cancelled_ = false;
};

#endif  // COMMON_PASSWORD_READER_H_
