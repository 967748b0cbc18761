/*
 * Checks how malformed addresses and failed connections end a run: with a ProcessExit exception
 * that carries the line and the status, thrown through the callers. endingOf runs an action,
 * catches that exception and makes sure nothing was printed first. The tests build up from
 * parsing, through single calls that need the local agent, to whole runs of both applications.
 * Those that need the agent to be absent use the NoLocalAgent fixture.
 */
#include "common/node.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/local_agent.h"
#include "common/process_exit.h"
#include "common/storage_server.h"
#include "tests/unit/stream_capture.h"
#include "tests/unit/words.h"
#include "win/krabackup/backup_application.h"
#include "win/krabackup/backup_options.h"
#include "win/krabackup/backup_settings.h"
#include "win/krarestore/restore_application.h"
#include "win/krarestore/restore_global_options.h"

namespace {

// Compared word for word with the line of the exception, which has no line end of its own.
const char kInvalidAddress[] = "Invalid address format, must be follow [login[:passw]@]address.";
const char kNoLocalAgent[] = "Can't initialize local connection, possible kragent does not running.";

// What the action ended the run with; the line is main's to write, so nothing reaches stderr before.
ProcessExit endingOf(const std::function<void()>& action) {
    // Captures stderr for the whole action. The text is checked in the handler, after unwinding,
    // so output from destructors would be noticed too.
    StreamCapture capture(std::cerr);
    try {
        action();
    } catch (const ProcessExit& ending) {
        EXPECT_EQ(capture.text(), "");
        return ending;
    }
    // ADD_FAILURE does not leave the function, so something has to be returned. The empty line and
    // status 0 match no expected ending; exceptions of other types pass through to the test
    // framework.
    ADD_FAILURE() << "the run went on";
    return ProcessExit("", 0);
}

TEST(ParseAddress, SplitsCredentialsAtLastAtAndFirstColon) {
    // ":@node1" is accepted as having no credentials, while "@node1" and a password without a
    // login are refused. A login with an empty password is the same as a login alone.
    struct Case {
        const char* text;
        bool ok;
        const char* login;
        const char* password;
        const char* address;
    } cases[] = {
        {"root:secret@10.0.0.5", true, "root", "secret", "10.0.0.5"},
        {"ad@min:p@ss:word@node1", true, "ad@min", "p@ss:word", "node1"},
        {"node1", true, "", "", "node1"},
        {"root@node1", true, "root", "", "node1"},
        {":@node1", true, "", "", "node1"},
        {"root:@node1", true, "root", "", "node1"},
        {"@node1", false, "", "", "node1"},
        {":secret@node1", false, "", "", "node1"},
        {"root:secret@", false, "root", "secret", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KRLConnectionInfo info;
        EXPECT_EQ(parseAddress(c.text, info), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(info.getLogin(), c.login);
        EXPECT_EQ(info.getPassword(), c.password);
        EXPECT_EQ(info.getAddress(), c.address);
    }
}

TEST(NodeFailure, AMalformedAddressEndsTheRunWithStatusOne) {
    for (const char* text : {"@node1", ":secret@node1", "root:secret@"}) {
        SCOPED_TRACE(text);
        // This test does without the fixture: the address error is expected whether or not a local
        // agent is running.
        ProcessExit ending = endingOf([text] { Node node(text); });
        EXPECT_EQ(ending.line(), kInvalidAddress);
        EXPECT_EQ(ending.status(), 1);
    }
}

// KRL_RUNTIME_DIR names an empty folder: no local agent can be reached. The process-wide options that the
// applications write start from their start-up state.
class NoLocalAgent : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kr_node_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtimeDir_ = pattern;
        // The last argument replaces a value already in the environment, so an agent running on
        // the test machine is not found.
        setenv("KRL_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        resetOptions();
    }
    void TearDown() override {
        unsetenv("KRL_RUNTIME_DIR");
        // rmdir removes only an empty folder, which is enough as long as nothing is created in it.
        rmdir(runtimeDir_.c_str());
        resetOptions();
    }
    // Runs before and after each test but not between the cases of a loop, so options written by
    // one case are still there for the next.
    static void resetOptions() {
        restoreGlobalOptions = RestoreGlobalOptions();
        backupSettings = BackupSettings();
        backupOptions = KRLBackupOptions();
    }

private:
    std::string runtimeDir_;
};

TEST_F(NoLocalAgent, EveryRouteToTheLocalAgentEndsTheRunWithStatusOne) {
    // Each entry needs the local agent in its own way, yet all have to end with the same line and
    // status.
    const std::vector<std::pair<const char*, std::function<void()>>> routes = {
        {"local access point", [] { localAccessPoint(); }},
        {"local node", [] { Node node(""); }},
        {"remote address, which may be the local node's own", [] { Node node("admin@10.0.0.5"); }},
        {"default storage server", [] { storageServer(); }},
        {"given storage server", [] { setStorageServer("10.0.0.5"); }},
        {"local node name", [] { localNodeName(); }},
        {"external credentials", [] { externalConnectionInfo("10.0.0.5", KRLTransferScope()); }},
    };
    // Each route twice: a failed attempt leaves no access point or storage server half made.
    for (int round = 0; round < 2; ++round) {
        for (const auto& route : routes) {
            SCOPED_TRACE(route.first);
            ProcessExit ending = endingOf(route.second);
            EXPECT_EQ(ending.line(), kNoLocalAgent);
            EXPECT_EQ(ending.status(), 1);
        }
    }
    // Has to be harmless after failed attempts; an exception from here would fail the test.
    finalizeOpenAccessPoints();  // nothing is open
}

// The failure leaves run as an exception: the application is destroyed, finalising what the run opened,
// before main writes the line.
TEST_F(NoLocalAgent, AFailedConnectionLeavesTheApplicationsThroughTheirTeardown) {
    struct Case {
        std::vector<std::string> words;
        const char* line;
    };
    // With a malformed storage address the address error wins although the agent is missing as
    // well, so the address must be checked before the agent is contacted.
    const Case restoreCases[] = {
        {{"-l"}, kNoLocalAgent},
        {{"-l", "--storage", ":pw@node1"}, kInvalidAddress},
    };
    // The second case has a well-formed remote address and still fails for want of the local
    // agent.
    const Case backupCases[] = {
        {{"--view-folder", "localhost"}, kNoLocalAgent},
        {{"--storage", "10.0.0.5", "--view-folder", "localhost"}, kNoLocalAgent},
        {{"--storage", ":pw@node1", "--view-folder", "localhost"}, kInvalidAddress},
    };
    for (const Case& c : restoreCases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Has to outlive the run, which works on the argument pointers it hands out.
        Words words(c.words);
        // The application is a temporary, so it is destroyed while the exception passes, before
        // endingOf looks at stderr.
        ProcessExit ending = endingOf([&words] { RestoreApplication().run(words.argc(), words.argv()); });
        EXPECT_EQ(ending.line(), c.line);
        EXPECT_EQ(ending.status(), 1);
    }
    for (const Case& c : backupCases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Words words(c.words);
        ProcessExit ending = endingOf([&words] { BackupApplication().run(words.argc(), words.argv()); });
        EXPECT_EQ(ending.line(), c.line);
        EXPECT_EQ(ending.status(), 1);
    }
}

}  // namespace
