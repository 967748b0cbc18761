/*
 * Checks which backup is picked to bring back a container that is missing on the node. Among the
 * records with the container's number the latest creation time wins, and that one record is
 * accepted only if its parent is this node. Rows of plain records become a KRLBackupList, and the
 * chosen ID, or "none", is compared.
 */
#include "win/krarestore/backup_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const KRLEID kNode("node-eid");

// The parent defaults to the text of kNode, so a row names one only where the node matters. An
// empty parent leaves "parent_eid" out of the record altogether.
struct Record {
    std::string id;
    std::string veid;
    int64_t created;
    std::string parent = "node-eid";
};

KRLBackupList listOf(const std::vector<Record>& records) {
    KRLBackupList list;
    for (const Record& record : records) {
        KRLBackup backup;
        backup.backupId = record.id;
        backup.creationTime = record.created;
        backup.info = KRLBackupInfo({{"type", "calvento"}, {"veid", record.veid}});
        if (!record.parent.empty()) backup.info.addParameter("parent_eid", record.parent);
        list.push_back(backup);
    }
    return list;
}

std::string chosen(const std::vector<Record>& records, int32_t veid) {
    KRLBackupList list = listOf(records);
    // A null result means that no backup qualifies.
    const KRLBackup* backup = chooseBackupOfMissingContainer(list, veid, kNode);
    return backup ? backup->backupId : "none";
}

TEST(ChooseBackupOfMissingContainer, TheNewestOfTheContainerMadeOnThisNode) {
    const struct {
        const char* name;
        std::vector<Record> records;
        std::string chosen;
    } cases[] = {
        {"no backups", {}, "none"},
        {"only other containers", {{"a", "101", 5}, {"b", "102", 9}}, "none"},
        {"the newest wins", {{"a", "300", 5}, {"b", "300", 9}, {"c", "300", 7}}, "b"},
        {"first of a tie", {{"a", "300", 9}, {"b", "300", 9}}, "a"},
        {"a newer backup of another container loses", {{"a", "300", 1}, {"b", "301", 99}}, "a"},
        {"after records without a container", {{"a", "", 50}, {"b", "x", 60}, {"c", "300", 1}}, "c"},
        {"made on another node", {{"a", "300", 5, "other-node"}}, "none"},
        {"without a parent", {{"a", "300", 5, ""}}, "none"},
        // Only the chosen record's node counts: an older backup from this node is not looked for.
        {"newest made elsewhere", {{"a", "300", 5}, {"b", "300", 9, "other-node"}}, "none"},
        {"number read leniently", {{"a", " 0300", 5}}, "a"},
    };
    // All rows ask for container 300. Numbers are compared, not texts, so " 0300" matches, while
    // records with "" or "x" are passed over even when they are newer.
    for (const auto& c : cases) EXPECT_EQ(chosen(c.records, 300), c.chosen) << c.name;
}

}  // namespace
