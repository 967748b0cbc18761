/*
 * Checks how parseAddress splits a text into login, password and address, and which texts it
 * refuses.
 */
#include <gtest/gtest.h>

#include "common/node.h"

namespace {

TEST(ParseAddress, SplitsCredentialsAtLastAtAndFirstColon) {
    // A login may contain an at sign but no colon, while a password may contain both:
    // "ad@min:p@ss:word@node1" gives "ad@min" and "p@ss:word".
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
        // For a refused text only the result is checked; what info then holds is left open.
        if (!c.ok) continue;
        EXPECT_EQ(info.getLogin(), c.login);
        EXPECT_EQ(info.getPassword(), c.password);
        EXPECT_EQ(info.getAddress(), c.address);
    }
}

}  // namespace
