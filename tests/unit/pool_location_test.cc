#include "store/pool_location.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

using base::ErrorCode;
using base::Status;

TEST(PoolLocationTest, ParsesPoolsAndNamespaces) {
    struct Case {
        const char* text;
        const char* pool;
        const char* space;
        const char* name;
    };
    const Case cases[] = {
        {"rados://backups", "backups", "", "rados://backups"},
        {"RADOS://backups/", "backups", "", "rados://backups"},
        {"rados://backups/site-a", "backups", "site-a", "rados://backups/site-a"},
        {"rados://bäck ups/ü", "bäck ups", "ü", "rados://bäck ups/ü"},
    };
    for (const Case& c : cases) {
        PoolLocation location;
        Status status = parsePoolLocation(c.text, &location);
        ASSERT_TRUE(status.ok()) << c.text << ": " << status.message();
        EXPECT_EQ(location.pool, c.pool);
        EXPECT_EQ(location.space, c.space);
        EXPECT_EQ(location.name(), c.name);
    }
}

TEST(PoolLocationTest, RefusesWhatNamesNoPool) {
    const std::pair<std::string, std::string> cases[] = {
        {"rados://", "names no pool"},
        {"rados:///ns", "names no pool"},
        {"rados://..", "names no valid pool"},
        {"rados://p/a/b", "names no valid namespace (one name after the pool)"},
        {"rados://p/..", "names no valid namespace (one name after the pool)"},
        {std::string("rados://p\n"), "names no valid pool"},
        {"rados://" + std::string(256, 'p'), "names no valid pool"},
        {"/srv/rados://p", "is not of the form rados://POOL[/NAMESPACE]"},
    };
    for (const auto& [text, what] : cases) {
        PoolLocation location;
        Status status = parsePoolLocation(text, &location);
        ASSERT_TRUE(status.is(ErrorCode::kInvalidArgument)) << text;
        // The text is quoted as given, so the newline case has the newline inside its message.
        EXPECT_EQ(status.message(), "the pool location " + text + " " + what);
    }
    EXPECT_TRUE(looksLikePool("Rados://x"));
    EXPECT_FALSE(looksLikePool("rados:/x"));
}

}  // namespace
}  // namespace store
