/*
 * Checks the text ListBackupsOp prints, both as the normal table and in the compatibility layout.
 * Rows become a KRLBackupList in backupsOf, and print runs the operation with a filter while
 * std::cout is captured. All backups share one creation time and size, so only IDs, titles and
 * types tell them apart. Tests that compare printed times set TZ first, because the listing shows
 * local time.
 */
#include "win/krarestore/listing.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <boost/make_shared.hpp>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/stream_capture.h"

namespace {

// Only veid and id have to be given; the defaults make an untitled container backup. The type
// "node" makes one that the listing leaves out.
struct Row {
    std::string veid;
    std::string id;
    std::string title = "";
    std::string type = "calvento";
};

// Keeps the order of the rows, which the ordering test relies on as the arrival order.
boost::shared_ptr<KRLBackupList> backupsOf(const std::vector<Row>& rows) {
    auto backups = boost::make_shared<KRLBackupList>();
    for (const Row& row : rows) {
        KRLBackup backup;
        backup.backupId = row.id;
        backup.creationTime = 1205577902;  // 2008-03-15 10:45:02 UTC
        backup.size = 2048;
        backup.info = KRLBackupInfo({{"type", row.type}, {"veid", row.veid}, {"title", row.title}});
        backups->push_back(backup);
    }
    return backups;
}

// Also expects success from each run, including those with nothing to show.
std::string print(const std::vector<Row>& rows, bool compat, const std::list<std::string>& filter = {}) {
    ListBackupsOp op(backupsOf(rows), false, compat);
    op.setFilter(filter);
    StreamCapture capture(std::cout);
    EXPECT_TRUE(op.print());
    return capture.text();
}

// The backup IDs of the compatibility layout's rows, in printed order.
std::string printedIds(const std::string& listing) {
    std::istringstream lines(listing);
    std::string line, ids;
    while (std::getline(lines, line)) {
        // Takes what stands between "id-" and the first blank: a row starting "id-a " adds "a".
        // Headings and other lines add nothing.
        if (line.rfind("id-", 0) == 0) ids += line.substr(3, line.find(' ') - 3);
    }
    return ids;
}

TEST(ListBackupsOp, OrdersRowsByContainerIdAsBytesKeepingArrivalOrder) {
    // IDs sort as text, not as numbers: "1000" comes before "101", "200" and "99", which prints d,
    // c, b, a. Equal IDs keep their arrival order, so the two rows of 100 come out as y, then w.
    const struct {
        std::vector<Row> rows;
        std::string ids;  // in printed order
        std::string containers;
    } cases[] = {
        {{{"99", "id-a"}, {"200", "id-b"}, {"101", "id-c"}, {"1000", "id-d"}}, "dcba", "1000, 101, 200, 99"},
        {{{"101", "id-x"}, {"100", "id-y"}, {"101", "id-z"}, {"100", "id-w"}}, "ywxz", "100, 101"},
        // Bytes compare unsigned: a UTF-8 ID sorts after every ASCII one.
        {{{"\xc3\xa9", "id-e"}, {"z", "id-f"}, {"", "id-g"}}, "gfe", ", z, \xc3\xa9"},
        // Only container backups make rows.
        {{{"5", "id-n", "", "node"}, {"6", "id-m"}}, "m", "6"},
    };
    for (const auto& c : cases) {
        std::string listing = print(c.rows, true);
        EXPECT_EQ(printedIds(listing), c.ids) << listing;
        // Position 0 means the listing must open with this heading, which names a container once
        // however many backups it has.
        EXPECT_EQ(listing.rfind("\nVPS: " + c.containers + "\n", 0), 0u) << listing;
        EXPECT_EQ(printedIds(print(c.rows, false)), "") << "the normal layout shows no IDs";
    }
}

TEST(ListBackupsOp, ColumnWidthsCountRowsTheFilterHides) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The longer title has 19 characters and sets the width of the Title column, although the
    // filter leaves only "web" to print.
    std::vector<Row> rows = {{"101", "id-1", "a rather long title"}, {"7", "id-2", "web"}};
    EXPECT_EQ(print(rows, false, {"web"}),
              "CTID Title               Creation date/time     Type Size      \n"
              "7    web                 2008-03-15T104502+0000 Full   2.00 Kb \n");
    // Nothing selected; a result without container backups.
    EXPECT_EQ(print(rows, false, {"nope"}), "No backups to show.\n");
    EXPECT_EQ(print({{"5", "id-n", "", "node"}}, false), "No backups to show.\n");
    // The compatibility layout prints nothing at all where the normal one prints a sentence.
    EXPECT_EQ(print({{"5", "id-n", "", "node"}}, true), "");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(ListBackupsOp, CompatibilitySectionsFollowTheFilterWords) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // Sections follow the order of the filter words. Container 101 gets none, because "web"
    // matches its title and no word is its ID.
    std::vector<Row> rows = {{"101", "id-1", "web"}, {"7", "id-2"}, {"101", "id-3", "web"}};
    std::string section7 =
        "\nVPS 7\n"
        "backup ID type created                  \n"
        "id-2      full Sat Mar 15 10:45:02 2008 \n";
    // A repeated word repeats its section; a word that matched rows only by their title shows empty.
    EXPECT_EQ(print(rows, true, {"7", "404", "web", "7"}),
              section7 + "\nVPS 404\n    empty\n\n" + "\nVPS web\n    empty\n\n" + section7);
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
