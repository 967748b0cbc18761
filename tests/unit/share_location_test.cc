#include "store/share_location.h"

#include <gtest/gtest.h>

namespace store {
namespace {

using base::ErrorCode;
using base::Status;

TEST(ShareLocationTest, ParsesEachFormIntoItsParts) {
    struct Case {
        const char* text;
        const char* host;
        int port;
        const char* share;
        const char* path;
        const char* name;  // the configuration's form
    };
    const Case cases[] = {
        {"//nas/backups", "nas", 445, "backups", "", "//nas/backups"},
        {"//nas/backups/kr/node1", "nas", 445, "backups", "kr/node1", "//nas/backups/kr/node1"},
        {"\\\\nas\\backups\\kr\\node1", "nas", 445, "backups", "kr/node1", "//nas/backups/kr/node1"},
        {"\\\\nas/backups\\kr/", "nas", 445, "backups", "kr", "//nas/backups/kr"},
        {"smb://nas/backups/kr", "nas", 445, "backups", "kr", "//nas/backups/kr"},
        {"SMB://nas:445/backups", "nas", 445, "backups", "", "//nas/backups"},
        {"smb://127.0.0.1:1445/s/a", "127.0.0.1", 1445, "s", "a", "smb://127.0.0.1:1445/s/a"},
        {"smb://[::1]:1445/s", "[::1]", 1445, "s", "", "smb://[::1]:1445/s"},
        {"//nas//backups///a/./b/", "nas", 445, "backups", "a/b", "//nas/backups/a/b"},
        {"//nas/backups/a/../b", "nas", 445, "backups", "b", "//nas/backups/b"},
        {"//nas/backups/../../b", "nas", 445, "backups", "b", "//nas/backups/b"},
        {"//nas/backups/..", "nas", 445, "backups", "", "//nas/backups"},
        {"//nas/bäck ups/ü #1", "nas", 445, "bäck ups", "ü #1", "//nas/bäck ups/ü #1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ShareLocation location;
        Status status = parseShareLocation(c.text, &location);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(location.host, c.host);
        EXPECT_EQ(location.port, c.port);
        EXPECT_EQ(location.share, c.share);
        EXPECT_EQ(location.path, c.path);
        EXPECT_EQ(location.name(), c.name);
        // The name is what gets stored and parsed again later, so parsing it must give the same
        // name; otherwise a location would change its spelling from one reading to the next.
        ShareLocation again;
        ASSERT_TRUE(parseShareLocation(location.name(), &again).ok());
        EXPECT_EQ(again.name(), location.name());
    }
}

TEST(ShareLocationTest, RefusesWhatNamesNoShareOnAServer) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"/srv/backups", "the share location /srv/backups is not of the form //HOST/SHARE/PATH"},
        {"///backups", "the share location ///backups is not of the form //HOST/SHARE/PATH"},
        {"smb:///backups", "the share location smb:///backups names no server"},
        {"\\\\\\backups", "the share location \\\\\\backups names no server"},
        {"//nas", "the share location //nas names no share"},
        {"//nas/./..", "the share location //nas/./.. names no share"},
        {"smb://nas:/s", "the share location smb://nas:/s has the port \"\", not a number from 1 to 65535"},
        {"smb://nas:0/s",
         "the share location smb://nas:0/s has the port \"0\", not a number from 1 to 65535"},
        {"smb://nas:65536/s",
         "the share location smb://nas:65536/s has the port \"65536\", not a number from 1 to 65535"},
        {"smb://nas:44x/s",
         "the share location smb://nas:44x/s has the port \"44x\", not a number from 1 to 65535"},
        // What libsmbclient would read as a login or options of its own never passes for a host.
        {"//backup@nas/s", "the share location //backup@nas/s names no valid server"},
        {"//dom;backup@nas/s", "the share location //dom;backup@nas/s names no valid server"},
        {"smb://nas?debug=10/s", "the share location smb://nas?debug=10/s names no valid server"},
        {"//fe80::1/s", "the share location //fe80::1/s names no valid server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ShareLocation location;
        Status status = parseShareLocation(c.text, &location);
        ASSERT_TRUE(status.is(ErrorCode::kInvalidArgument));
        EXPECT_EQ(status.message(), c.message);
    }
}

// Encoding goes byte by byte: ä is C3 A4 in UTF-8 and becomes %C3%A4. A literal % has to become
// %25, or a name like a%b would be decoded into something else. Slashes between names stay, as do
// letters, dots and the tilde.
TEST(ShareLocationTest, UrlEncodesEveryNameButKeepsTheSeparators) {
    ShareLocation location;
    ASSERT_TRUE(parseShareLocation("smb://nas:1445/bäck ups/a%b#c?d", &location).ok());
    // An empty argument gives the URL of the location itself, with no slash at its end.
    EXPECT_EQ(location.url(""), "smb://nas:1445/b%C3%A4ck%20ups/a%25b%23c%3Fd");
    EXPECT_EQ(location.url("data/x+y;z.tar~"),
              "smb://nas:1445/b%C3%A4ck%20ups/a%25b%23c%3Fd/data/x%2By%3Bz.tar~");
    ASSERT_TRUE(parseShareLocation("//nas/s", &location).ok());
    EXPECT_EQ(location.url("ü"), "smb://nas/s/%C3%BC");
    EXPECT_EQ(location.shareName(), "//nas/s");
}

// Only the beginning of the text decides, so a yes does not promise that it parses: two
// backslashes alone count as a share although they name no server.
TEST(ShareLocationTest, TellsSharesFromLocalPaths) {
    for (const char* share : {"//nas/s", "//n", "\\\\nas\\s", "\\\\", "smb://nas/s", "SMB://x"})
        EXPECT_TRUE(looksLikeShare(share)) << share;
    // Two slashes need a further character that is no slash, so "//" and "///srv" stay local. A
    // single backslash or smb:/ with one slash is not enough either.
    for (const char* local :
         {"", "/", "//", "///srv", "/srv/backups", "backups", "./smb://x", "\\srv", "smb:/x"})
        EXPECT_FALSE(looksLikeShare(local)) << local;
}

}  // namespace
}  // namespace store
