/*
 * Exercises how a backup command line is taken apart in three phases that share one token list:
 * parseBackupOptions, then parseNodes, then parseContainerOptions. Each phase removes the words it
 * understands and leaves the rest to the next, so the order of the calls matters. The first phase
 * writes its results to the process-wide backupSettings and backupOptions, while the nodes,
 * containers, file lists and storage address end up in the application object. Rejected command
 * lines are told apart by the type of exception.
 */
#include "win/krabackup/backup_application.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "tests/unit/words.h"
#include "win/krabackup/backup_errors.h"
#include "win/krabackup/backup_options.h"
#include "win/krabackup/backup_settings.h"

namespace {

// The option phase writes process-wide records: every test starts from their start-up state.
class BackupOptionPhase : public ::testing::Test {
protected:
    // Resetting before a test gives it the start-up state; resetting again afterwards keeps its
    // values from other tests in the same process that use these records.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        backupSettings = BackupSettings();
        backupOptions = KRLBackupOptions();
    }
};

using Strings = std::vector<std::string>;

// Options may be spelled with one dash or two. An incremental request wins over the others
// whatever the order: "-i --Tdiff" and "-F -i" both give an incremental backup. Two compression
// options may stand together if they mean the same level, as "-Cg --C1" (1) and "--Cb -C3" (3) do.
TEST_F(BackupOptionPhase, BackupTypeAndCompressionLevel) {
    struct Case {
        Strings words;
        int32_t type;
        int32_t level;
    } cases[] = {
        {{}, KRL_BACKUP_FULL, 1},
        {{"-F"}, KRL_BACKUP_FULL, 1},
        {{"-I", "--Tfull"}, KRL_BACKUP_FULL, 1},
        {{"-i"}, KRL_BACKUP_INCREMENTAL, 1},
        {{"-Tinc"}, KRL_BACKUP_INCREMENTAL, 1},
        {{"--Tdiff"}, KRL_BACKUP_DIFFERENTIAL, 1},
        {{"-i", "--Tdiff"}, KRL_BACKUP_INCREMENTAL, 1},
        {{"-F", "-i"}, KRL_BACKUP_INCREMENTAL, 1},
        {{"-Cn", "--C0"}, KRL_BACKUP_FULL, 0},
        {{"-Cg", "--C1"}, KRL_BACKUP_FULL, 1},
        {{"-C2"}, KRL_BACKUP_FULL, 2},
        {{"--Cb", "-C3"}, KRL_BACKUP_FULL, 3},
        {{"-s", "-p", "-A", "-U", "-P", "-u"}, KRL_BACKUP_FULL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // The rows share the process-wide records, so without this a row such as the empty command
        // line could see the type and level of the row before it.
        reset();
        Words words(c.words);
        BackupApplication application;
        application.parseBackupOptions(words.tokens);
        EXPECT_TRUE(words.tokens.empty());
        EXPECT_EQ(backupOptions.backupType, c.type);
        // This holds for the empty command line as well, so the flag also covers the default type
        // and does not prove that the user chose one. The same goes for compressionGiven.
        EXPECT_TRUE(backupOptions.backupTypeGiven);
        EXPECT_EQ(backupOptions.compression, c.level);
        EXPECT_TRUE(backupOptions.compressionGiven);
    }
}

TEST_F(BackupOptionPhase, RequestOptionsAndSettings) {
    // Numbers are read leniently: "7x" counts as 7. A value of 0 is still a value, so
    // "--chain-days 0" sets chainDaysGiven. The first word that is no option, "node1", ends the
    // phase and stays in the list.
    Words words({"-o", "-rm-tag", "b1", "-D", "nightly run", "-J", "--force", "-q", "--storage", "u:p@host",
                 "--chain-length", "7x", "--chain-days", "0", "node1"});
    BackupApplication application;
    application.parseBackupOptions(words.tokens);
    EXPECT_EQ(words.remaining(), Strings{"node1"});
    EXPECT_TRUE(backupOptions.removeOldest);
    EXPECT_EQ(backupOptions.removeBackupId, "b1");
    EXPECT_EQ(backupOptions.description, "nightly run");
    EXPECT_EQ(backupOptions.chainLength, 7);
    EXPECT_TRUE(backupOptions.chainLengthGiven);
    EXPECT_EQ(backupOptions.chainDays, 0);
    EXPECT_TRUE(backupOptions.chainDaysGiven);
    EXPECT_FALSE(backupOptions.customStorageGiven);
    EXPECT_TRUE(backupSettings.simultaneous);
    EXPECT_TRUE(backupSettings.force);
    EXPECT_TRUE(backupSettings.noProgress);
    EXPECT_FALSE(backupSettings.viewFolder);
    // The address is kept as typed, with its credentials still in it.
    EXPECT_EQ(application.storageAddress, "u:p@host");
}

// The value is split at its first ':', so "user:a:b" gives the password "a:b". Without a colon no
// password counts as given, whereas "user:" gives an empty one; the difference shows only in
// passwordGiven, as folderPassword is empty in both rows.
TEST_F(BackupOptionPhase, FolderCredentials) {
    struct Case {
        Strings words;
        std::string login;
        std::string password;
        bool passwordGiven;
    } cases[] = {
        {{"--backup-folder-path", "/p", "--set-folder-creds", "user:secret"}, "user", "secret", true},
        {{"--backup-folder-path", "/p", "--set-folder-creds", "user:a:b"}, "user", "a:b", true},
        {{"--backup-folder-path", "/p", "--set-folder-creds", ":"}, "", "", true},
        {{"--backup-folder-path", "/p", "--set-folder-creds", "user"}, "user", "", false},
        {{"--backup-folder-path", "/p", "--set-folder-creds", "user:"}, "user", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        reset();
        Words words(c.words);
        BackupApplication().parseBackupOptions(words.tokens);
        EXPECT_TRUE(backupSettings.setFolder);
        // The login counts as given even for ":", where it is empty.
        EXPECT_TRUE(backupSettings.loginGiven);
        EXPECT_EQ(backupSettings.folderLogin, c.login);
        EXPECT_EQ(backupSettings.passwordGiven, c.passwordGiven);
        EXPECT_EQ(backupSettings.folderPassword, c.password);
        // Setting the folder is a command of its own, not a storage location for this run.
        EXPECT_FALSE(backupOptions.customStorageGiven);
    }
}

// Without --set-folder-creds the same kind of values goes to backupOptions as the storage of this
// run. The path starts with "//" and both credentials are present, which makes its kind a share.
TEST_F(BackupOptionPhase, FolderValuesWithoutSetFolderChooseTheStorageOfThisRun) {
    Words words(
        {"--backup-folder-path", "//srv/share", "--backup-folder-login", "u", "--backup-folder-passwd", "p"});
    BackupApplication().parseBackupOptions(words.tokens);
    EXPECT_TRUE(backupOptions.customStorageGiven);
    EXPECT_EQ(backupOptions.customStorage.kind, KRL_DS_KIND_SHARE);
    EXPECT_EQ(backupOptions.customStorage.path, "//srv/share");
    EXPECT_EQ(backupOptions.customStorage.authName.getLogin(), "u");
    EXPECT_EQ(backupOptions.customStorage.getPassword(), "p");
}

TEST_F(BackupOptionPhase, RejectedCommandLinesPublishNoOptions) {
    // kUsage stands for a request for help, folder credentials without a folder path, and a
    // password without a login. kRuntime is two different compression levels, kInvalid a number
    // out of range, and kBadType a value that is missing or is no number.
    enum Failure { kUsage, kRuntime, kInvalid, kBadType };
    struct Case {
        Strings words;
        Failure failure;
    } cases[] = {
        {{"-i", "-h"}, kUsage},
        {{"--help"}, kUsage},
        {{"-i", "--set-folder-creds", "user:secret"}, kUsage},
        {{"-i", "--set-folder-creds", ":"}, kUsage},
        {{"-i", "--backup-folder-path", "/p", "--set-folder-creds", ":secret"}, kUsage},
        {{"-i", "-C1", "-C2"}, kRuntime},
        {{"-i", "-Cg", "-Cb"}, kRuntime},
        {{"-i", "--chain-length", "-5"}, kInvalid},
        {{"-i", "--chain-days", "4294967295"}, kInvalid},
        {{"-i", "--chain-length", "abc"}, kBadType},
        {{"-i", "-D"}, kBadType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        reset();
        Words words(c.words);
        BackupApplication application;
        // The handler for std::runtime_error comes last, so that an exception type derived from it
        // would still reach its own clause. Any other exception escapes and fails the test.
        try {
            application.parseBackupOptions(words.tokens);
            ADD_FAILURE() << "accepted";
        } catch (const RIDurava::UsageException&) {
            EXPECT_EQ(c.failure, kUsage);
        } catch (const CmdLineArgument::BadType&) {
            EXPECT_EQ(c.failure, kBadType);
        } catch (const CmdLineArgument::InvalidArgument&) {
            EXPECT_EQ(c.failure, kInvalid);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.failure, kRuntime);
            EXPECT_STREQ(e.what(), "Only one compression level can be specified.");
        }
        // In the rows that start with "-i" the type would be incremental here if options were
        // published as they are read. It is still full, so the phase must check the whole line
        // before it writes backupOptions.
        EXPECT_EQ(backupOptions.backupType, KRL_BACKUP_FULL);
    }
}

TEST_F(BackupOptionPhase, SectionsComeInOrderOptionsNodesContainerOptions) {
    struct Case {
        Strings words;
        Strings nodes;
        std::list<std::string> include;
        std::list<std::string> exclude;
        Strings left;
    } cases[] = {
        {{"-i", "n1", "n2", "-e", "101", "102", "-x", "103", "--include-files", "/a"},
         {"n1", "n2"},
         {"101", "102"},
         {"103"},
         {}},
        // Options after the first node word are not backup options.
        {{"n1", "-i"}, {"n1"}, {}, {}, {"-i"}},
        // With -e before the nodes there is no node: the words after -e are containers.
        {{"-i", "-e", "101", "node1"}, {}, {"101", "node1"}, {}, {}},
        // A repeated container option keeps its last occurrence only.
        {{"n1", "-e", "1", "-e", "2", "extra", "-C"}, {"n1"}, {"2", "extra"}, {}, {"-C"}},
        {{"n1", "-"}, {"n1", "-"}, {}, {}, {}},
    };
    // These rows need no reset, because everything compared below lives in the application object
    // and the token list that each row builds anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Words words(c.words);
        BackupApplication application;
        application.parseBackupOptions(words.tokens);
        // The result tells whether there was at least one node word. A lone "-" counts as one, so
        // "n1 -" gives two nodes.
        EXPECT_EQ(application.parseNodes(words.tokens), !c.nodes.empty());
        application.parseContainerOptions(words.tokens);
        EXPECT_EQ(application.nodeWords, c.nodes);
        EXPECT_EQ(application.includeContainers, c.include);
        EXPECT_EQ(application.excludeContainers, c.exclude);
        // Words that no phase takes stay in the list for the caller to deal with: "-i" after a
        // node and "-C" after the containers are both left over, and neither raises an exception
        // here.
        EXPECT_EQ(words.remaining(), c.left);
    }
}

// Each file option takes the words up to the next option, so "--include-files /a /c" fills a list
// of two, and the two options may come in either order. The first phase can be skipped because the
// line starts with a node.
TEST_F(BackupOptionPhase, FileListsOfTheContainerOptions) {
    Words words({"n1", "--exclude-files", "/b", "--include-files", "/a", "/c"});
    BackupApplication application;
    application.parseNodes(words.tokens);
    application.parseContainerOptions(words.tokens);
    EXPECT_EQ(application.includeFiles, (std::list<std::string>{"/a", "/c"}));
    EXPECT_EQ(application.excludeFiles, std::list<std::string>{"/b"});
}

}  // namespace
