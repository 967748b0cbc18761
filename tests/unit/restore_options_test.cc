/*
 * Checks how the restore tool's command line becomes a command and its settings. Parsing fills two
 * places, the RestoreApplication object and the process-wide restoreGlobalOptions, so the
 * fixture's parse resets the global and makes a new application before each run, then keeps what
 * was written to standard error. The tests go through the restore, list, remove, browse and print
 * commands, where the same switch can take different arguments. A last test covers the name under
 * which an argument is shown.
 */
#include "win/krarestore/restore_options.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/stream_capture.h"
#include "tests/unit/words.h"
#include "win/krarestore/restore_application.h"
#include "win/krarestore/restore_global_options.h"

namespace {

using Strings = std::vector<std::string>;
using IdList = std::list<std::string>;

// Parsing writes the process-wide restore options: every test starts from their start-up state.
class RestoreCommandLine : public ::testing::Test {
protected:
    void SetUp() override { restoreGlobalOptions = RestoreGlobalOptions(); }
    // Resetting afterwards as well keeps the last parsed options from reaching other tests in the
    // same process.
    void TearDown() override { restoreGlobalOptions = RestoreGlobalOptions(); }

    // Parses the words with a fresh application; messages on standard error land in stderrText.
    void parse(const Strings& words) {
        // Some tests parse several times, so the reset in SetUp is not enough: without this one,
        // --force from a first line would still be set after the second.
        restoreGlobalOptions = RestoreGlobalOptions();
        application = std::make_unique<RestoreApplication>();
        Words line(words);
        // Begins after the application is constructed, so stderrText holds only what parsing
        // wrote.
        StreamCapture capture(std::cerr);
        application->parseCommandLine(line.argc(), line.argv());
        stderrText = capture.text();
    }

    std::unique_ptr<RestoreApplication> application;
    std::string stderrText;
};

TEST_F(RestoreCommandLine, RestorePhase) {
    // A container word selects a single restore, and --files or a skipped configuration turns that
    // into a file restore. Without a container the command is RestoreMany, even when no ids are
    // given, and --skip-ct-config does not change it. Ids are kept as typed: "1,2" stays one
    // entry, and files keep their order.
    struct Case {
        Strings words;
        RestoreCommand command;
        std::string containerSpec;
        Strings files;
        IdList include;
        IdList exclude;
    } cases[] = {
        {{"101", "--force"}, RestoreOne, "101", {}, {}, {}},
        {{"101:202"}, RestoreOne, "101:202", {}, {}, {}},
        // A single container without its configuration is a file restore of its whole tree.
        {{"101", "--skip-ct-config"}, RestoreFiles, "101", {"/"}, {}, {}},
        {{"101", "--skip-ve-config"}, RestoreFiles, "101", {"/"}, {}, {}},
        {{"101", "--skip-ct-config", "--files", "/etc/a"}, RestoreFiles, "101", {"/etc/a"}, {}, {}},
        {{"101", "--files", "/b", "/a"}, RestoreFiles, "101", {"/b", "/a"}, {}, {}},
        {{"-e", "1", "2", "-x", "3"}, RestoreMany, "", {}, {"1", "2"}, {"3"}},
        {{"-x", "3", "-e", "1,2"}, RestoreMany, "", {}, {"1,2"}, {"3"}},
        {{"--skip-ct-config"}, RestoreMany, "", {}, {}, {}},
        {{"--force"}, RestoreMany, "", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        parse(c.words);
        EXPECT_EQ(application->command, c.command);
        EXPECT_EQ(application->single.containerSpec, c.containerSpec);
        EXPECT_EQ(application->single.files, c.files);
        EXPECT_EQ(application->includeIds, c.include);
        EXPECT_EQ(application->excludeIds, c.exclude);
    }
}

TEST_F(RestoreCommandLine, RestoreFlags) {
    // Here -B is a plain switch at the end of the line; the list test shows it taking words.
    // Choosing a backup with -b is also announced on standard error.
    parse({"101", "--files", "/a", "--skip-locked", "-b", "b-7", "--force", "-B"});
    EXPECT_TRUE(application->single.skipLocked);
    EXPECT_EQ(application->single.backupId, "b-7");
    EXPECT_EQ(stderrText, "Restore environment 101 from backup: b-7\n");
    EXPECT_TRUE(restoreGlobalOptions.force);
    EXPECT_TRUE(restoreGlobalOptions.asBackupIds);

    // --skip-locked means something only for a file restore.
    parse({"101", "--skip-locked"});
    EXPECT_EQ(application->command, RestoreOne);
    EXPECT_FALSE(application->single.skipLocked);
    EXPECT_FALSE(restoreGlobalOptions.force);
}

TEST_F(RestoreCommandLine, ListPhase) {
    parse({"-l", "-f", "--latest", "--compat-mode", "-e", "5", "6", "--storage", "u@h",
           "--backup-folder-path", "/b"});
    EXPECT_EQ(application->command, ListBackups);
    EXPECT_TRUE(application->listFull);
    EXPECT_TRUE(application->listLatest);
    EXPECT_TRUE(application->listCompatMode);
    EXPECT_EQ(application->includeIds, (IdList{"5", "6"}));
    EXPECT_EQ(application->storageAddress, "u@h");
    // A null pointer means no folder was given, as the second parse below shows, so it is ruled
    // out before the string is compared.
    ASSERT_NE(restoreGlobalOptions.folderPathOrNull(), nullptr);
    EXPECT_STREQ(restoreGlobalOptions.folderPathOrNull(), "/b");

    // -B is a list in this phase: the words after it are swallowed and ignored.
    parse({"--list", "-B", "5", "6"});
    EXPECT_TRUE(restoreGlobalOptions.asBackupIds);
    EXPECT_TRUE(application->includeIds.empty());
    EXPECT_FALSE(application->listFull);
    EXPECT_EQ(restoreGlobalOptions.folderPathOrNull(), nullptr);
}

TEST_F(RestoreCommandLine, OtherCommands) {
    parse({"-r", "b2", "b1", "--storage", "h"});
    EXPECT_EQ(application->command, RemoveBackups);
    // Ids to remove keep the order of the command line and are not sorted.
    EXPECT_EQ(application->removeIds, (Strings{"b2", "b1"}));
    EXPECT_EQ(application->storageAddress, "h");

    // The first command in the order help, list, remove, browse, print decides.
    parse({"-r", "b1", "-l"});
    EXPECT_EQ(application->command, ListBackups);
    // Once listing is chosen, -r is not acted on at all: its id is not even collected.
    EXPECT_TRUE(application->removeIds.empty());

    // --browse and -d take the next word as their value even if it looks like a switch. So "-x" is
    // the backup id and "--storage" the directory, which leaves --compat-mode to be read as a
    // switch.
    parse({"--browse", "-x", "-d", "--storage", "--compat-mode"});
    EXPECT_EQ(application->command, BrowseBackup);
    EXPECT_EQ(application->browse.backupId, "-x");
    EXPECT_EQ(application->browse.directory, "--storage");
    EXPECT_TRUE(application->browse.compatMode);

    parse({"--print-ct-config", "b1"});
    EXPECT_EQ(application->command, PrintConfig);
    EXPECT_EQ(application->configBackupId, "b1");

    // Both spellings set the same field, and the value given with --print-ve-config, here also the
    // later one, is kept.
    parse({"--print-ct-config", "new", "--print-ve-config", "old"});
    EXPECT_EQ(application->configBackupId, "old");
}

TEST(DisplayName, ShortLetterElseLongNameNeverDashes) {
    EXPECT_EQ(displayName(CmdLineArgumentBool(Bool, 1, "remove", 'r')), "r");
    // A letter of 0 means the argument has no short form, so the long name is used. In the next
    // case the long name is null and the letter has to be enough.
    EXPECT_EQ(displayName(CmdLineArgumentBool(Bool, 1, "skip-ct-config", 0)), "skip-ct-config");
    EXPECT_EQ(displayName(CmdLineArgumentBool(Bool, 1, nullptr, 'e')), "e");
}

}  // namespace
