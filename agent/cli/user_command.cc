/*
 * Creates or replaces a user from the command line. The login is checked before the node's folders
 * are prepared or a password is asked for, and each failure logs one line and returns 1.
 */
#include "agent/cli/user_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agent/access/user_file.h"
#include "agent/base/log.h"
#include "agent/node/node_layout.h"
#include "base/utf8_repair.h"
#include "util/echo_off.h"
#include "util/secret.h"

namespace kragent {

using base::repairUtf8;
using base::Status;

namespace {

// One line without its line end; false at an end of input before any line end or character.
bool readLine(std::string* line) {
    line->clear();
    bool any = false;
    for (;;) {
        char c;
        // One byte at a time through read(), so nothing past the line end is taken from the input.
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // An error ends the input like a real end: "pw" without a line end still counts as a line.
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
    // Checked on a copy, since repairUtf8 changes its argument; the message leaves out the broken
    // text.
    std::string shown = login;
    if (repairUtf8(&shown)) {
        logLine("invalid login: it is not valid UTF-8");
        return 1;
    }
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
        // The Enter that ended the password was not echoed, so the line is ended here.
        if (echoOff.active()) std::fputs("\n", stderr);
    }
    if (!gotLine || password.empty()) {
        wipeSecret(password);
        logLine("no password given on standard input");
        return 1;
    }
    status = checkNewPassword(password);
    if (status.ok()) status = UserFile(layout.users()).add(login, password);
    // Wiped before the status is looked at, which covers success and failure alike.
    wipeSecret(password);
    if (!status.ok()) {
        logLine(status.message());
        return 1;
    }
    logLine("user \"" + login + "\" stored");
    return 0;
}

}  // namespace kragent
