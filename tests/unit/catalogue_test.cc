/*
 * Runs the backup catalogue against a real SQLite file in a temporary folder. Tests insert records
 * through the catalogue and read them back by ID, by filtered listing, as a container's latest
 * chain, as dependents and as older chains, checking the order as well as the content. Two tests
 * also open the same file directly through SQLite: one reads the query plans of listings, the
 * other raises the schema version, for which the catalogue is closed first.
 */
#include "store/catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace store {
namespace {

using base::ErrorCode;

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and holds the
        // real folder name afterwards.
        char pattern[] = "/tmp/catalogue_testXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/catalogue.db";
        ASSERT_TRUE(Catalogue::open(path_, &catalogue_).ok());
    }
    void TearDown() override {
        // The catalogue is destroyed before its folder is removed, so that the database is no
        // longer in use when its file is deleted.
        catalogue_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Inserts a backup of container `source` created at `created`; a full one when `fullId` is empty.
    void add(const std::string& id, const std::string& source, int64_t created,
             const std::string& baseId = "", const std::string& fullId = "") {
        BackupRecord backup;
        backup.id = id;
        backup.created = created;
        // A base makes the record incremental, so a test that needs a differential has to build
        // the record itself; D1 further down is an incremental placed directly on its full backup.
        backup.type = baseId.empty() ? BackupType::kFull : BackupType::kIncremental;
        backup.baseId = baseId;
        // A full backup is the head of its own chain and carries its own ID here.
        backup.fullId = fullId.empty() ? id : fullId;
        backup.container.sourceEid = source;
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(catalogue_->insert(backup).ok()) << id;
    }

    std::vector<std::string> ids(const ListQuery& query) {
        std::vector<BackupRecord> backups;
        Status status = catalogue_->list(query, &backups);
        // EXPECT is used because ASSERT returns without a value, which a function with a result
        // doesn't allow.
        EXPECT_TRUE(status.ok()) << status.message();
        std::vector<std::string> result;
        for (const BackupRecord& backup : backups) result.push_back(backup.id);
        return result;
    }

    std::string folder_;
    std::string path_;
    std::unique_ptr<Catalogue> catalogue_;
};

TEST_F(CatalogueTest, KeepsEveryFieldOfARecord) {
    BackupRecord backup;
    backup.id = "I";
    backup.created = 1700000000;
    // Larger than 4294967295, so a size cut to 32 bits would come back changed.
    backup.size = 5000000000ULL;
    backup.type = BackupType::kDifferential;
    backup.baseId = "F";
    backup.fullId = "F";
    backup.compression = 3;
    // The quotes would break a statement made by pasting this text into SQL.
    backup.description = "before the upgrade; it's 'quoted'";
    backup.container = {"calvento",    "eid-1", "node-eid",
                        "101",         "web",   "Web server",
                        "web.example", "node1", "NAME=\"web\"\nDISKSPACE=\"10G\"\n"};
    ASSERT_TRUE(catalogue_->insert(backup).ok());
    // F goes in after I, which names it as its base: insert accepts a record whose base isn't in
    // the catalogue yet.
    add("F", "eid-1", 1699999000);

    BackupRecord found;
    ASSERT_TRUE(catalogue_->find("I", &found).ok());
    EXPECT_EQ(found.id, backup.id);
    EXPECT_EQ(found.created, backup.created);
    EXPECT_EQ(found.size, backup.size);
    EXPECT_EQ(found.type, backup.type);
    EXPECT_EQ(found.baseId, backup.baseId);
    EXPECT_EQ(found.fullId, backup.fullId);
    EXPECT_EQ(found.compression, backup.compression);
    EXPECT_EQ(found.description, backup.description);
    const ContainerInfo& c = found.container;
    EXPECT_EQ(c.envType, "calvento");
    EXPECT_EQ(c.sourceEid, "eid-1");
    EXPECT_EQ(c.parentEid, "node-eid");
    EXPECT_EQ(c.veid, "101");
    EXPECT_EQ(c.name, "web");
    EXPECT_EQ(c.title, "Web server");
    EXPECT_EQ(c.hostname, "web.example");
    EXPECT_EQ(c.parentEnvTitle, "node1");
    EXPECT_EQ(c.config, backup.container.config);

    // A listing may leave the configuration out.
    ListQuery withoutConfig;
    withoutConfig.ids = {"I"};
    withoutConfig.withConfig = false;
    std::vector<BackupRecord> listed;
    ASSERT_TRUE(catalogue_->list(withoutConfig, &listed).ok());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].container.config, "");
    EXPECT_EQ(listed[0].container.parentEnvTitle, "node1");

    ASSERT_TRUE(catalogue_->find("F", &found).ok());
    EXPECT_EQ(found.baseId, "");
    EXPECT_EQ(found.fullId, "F");
    EXPECT_TRUE(catalogue_->find("X", &found).is(ErrorCode::kNotFound));
    // IDs are data, not SQL.
    EXPECT_TRUE(catalogue_->find("I' OR '1'='1", &found).is(ErrorCode::kNotFound));
}

TEST_F(CatalogueTest, OrdersBackupsOfOneSecondByCommit) {
    // IDs tell when a backup began: one committed later in the same second may sort first by ID.
    add("F", "a", 100);
    // F, B and A share second 100 and are inserted in chain order, while their IDs sort as A, B,
    // F. Ordering by time and then by ID would put A before its own base.
    add("B", "a", 100, "F", "F");
    add("A", "a", 100, "B", "F");
    add("G", "b", 50);
    EXPECT_EQ(ids({}), (std::vector<std::string>{"G", "F", "B", "A"}));
    EXPECT_EQ(ids({"a", {}, true}), (std::vector<std::string>{"A"}));
    EXPECT_EQ(ids({"", {}, true}), (std::vector<std::string>{"G", "A"}));
    // The result follows the catalogue's order, not that of the requested IDs, and an unknown ID
    // is passed over without an error.
    EXPECT_EQ(ids({"", {"A", "G", "nope"}, false}), (std::vector<std::string>{"G", "A"}));
    // "Latest" counts over the whole container, not among the IDs asked for: A is newer than B, so
    // B drops out and G alone remains.
    EXPECT_EQ(ids({"", {"B", "G"}, true}), (std::vector<std::string>{"G"}));

    std::vector<BackupRecord> chain;
    ASSERT_TRUE(catalogue_->latestChain("a", &chain).ok());
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain.front().id, "F");
    EXPECT_EQ(chain.back().id, "A");
    // An unknown container is no error, and the call empties the vector, which still holds the
    // previous chain.
    ASSERT_TRUE(catalogue_->latestChain("none", &chain).ok());
    EXPECT_TRUE(chain.empty());
}

TEST_F(CatalogueTest, FindsDependentsAndOlderChains) {
    // Container a gets three chains, headed by F1, F2 and F3. The one backup of container b is
    // older than all of them and must not show up in the results for a.
    add("F1", "a", 100);
    add("I1", "a", 110, "F1", "F1");
    add("D1", "a", 120, "F1", "F1");
    add("F2", "a", 200);
    add("I2", "a", 210, "F2", "F2");
    add("I3", "a", 220, "I2", "F2");
    add("F3", "a", 300);
    add("Fb", "b", 50);

    std::vector<std::string> found;
    ASSERT_TRUE(catalogue_->dependents("F1", &found).ok());
    EXPECT_EQ(found, (std::vector<std::string>{"I1", "D1"}));
    ASSERT_TRUE(catalogue_->dependents("I2", &found).ok());
    EXPECT_EQ(found, (std::vector<std::string>{"I3"}));
    ASSERT_TRUE(catalogue_->dependents("I3", &found).ok());
    EXPECT_TRUE(found.empty());

    ASSERT_TRUE(catalogue_->olderChains("a", "I3", &found).ok());
    // I3 belongs to the chain of F2, so the older chain is that of F1. The order is newest first,
    // which puts a dependent before its base: deleting from front to back never leaves a backup
    // without its base.
    EXPECT_EQ(found, (std::vector<std::string>{"D1", "I1", "F1"}));
    ASSERT_TRUE(catalogue_->olderChains("a", "F3", &found).ok());
    EXPECT_EQ(found, (std::vector<std::string>{"I3", "I2", "F2", "D1", "I1", "F1"}));
    ASSERT_TRUE(catalogue_->olderChains("a", "I1", &found).ok());
    EXPECT_TRUE(found.empty());
}

// The plan SQLite makes for every narrowed listing: each table access is a search through an index, never a
// scan, so that the time stays flat as the catalogue grows.
TEST_F(CatalogueTest, NarrowedListingsSearchTheIndexes) {
    for (int i = 0; i < 50; ++i) add("F" + std::to_string(i), "eid-" + std::to_string(i % 5), 100 + i);
    sqlite3* db;
    // A second connection to the same file, while the catalogue still has it open.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    const ListQuery queries[] = {
        {"eid-1", {}, false}, {"", {"F1", "F2"}, false}, {"", {}, true},
        {"eid-1", {}, true},  {"", {"F1"}, true},        {"eid-1", {"F1"}, true},
    };
    for (const ListQuery& query : queries) {
        std::string label = query.sourceEid + "/" + std::to_string(query.ids.size()) + "/" +
                            (query.latestOnly ? "latest" : "all");
        sqlite3_stmt* plan;
        // The plan is made for the catalogue's own SQL text, so the test doesn't keep a copy that
        // could drift from it.
        ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + Catalogue::listSql(query)).c_str(), -1,
                                     &plan, nullptr),
                  SQLITE_OK)
            << label << ": " << sqlite3_errmsg(db);
        int searches = 0;
        while (sqlite3_step(plan) == SQLITE_ROW) {
            // Column 3 of EXPLAIN QUERY PLAN is the readable detail of a plan step, which begins
            // with a word such as SEARCH or SCAN.
            std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
            if (detail.rfind("SEARCH ", 0) == 0) ++searches;
            // Only the list of containers the query builds itself is scanned.
            if (detail.rfind("SCAN ", 0) == 0) {
                EXPECT_EQ(detail, "SCAN s") << label;
            }
        }
        // sqlite3_close refuses to close a connection that still has open statements, so each plan
        // is finalized within its round.
        sqlite3_finalize(plan);
        // Without this check, a plan that has no rows, or just the scan of s, would pass.
        EXPECT_GT(searches, 0) << label;
    }
    sqlite3_close(db);
}

TEST_F(CatalogueTest, RefusesASchemaNewerThanItsOwn) {
    add("F", "a", 100);
    catalogue_.reset();
    ASSERT_TRUE(Catalogue::open(path_, &catalogue_).ok());  // the current version opens as it is
    BackupRecord found;
    EXPECT_TRUE(catalogue_->find("F", &found).ok());
    // Closed again before the file is changed from outside, so that the next open has to read the
    // new version.
    catalogue_.reset();

    sqlite3* db;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    // user_version is an integer in the database header that SQLite leaves to the application.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Status status = Catalogue::open(path_, &catalogue_);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("schema version 99"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace store
