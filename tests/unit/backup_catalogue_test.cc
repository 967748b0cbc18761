/*
 * Checks what BackupAttributes makes of a backup record, whose "type" parameter decides nearly
 * everything. It settles whether the record is a container backup, whether it is a legacy one,
 * which parameters are read, and which texts are shown as title, description and parent
 * environment. Each row builds a record with the helpers below and compares the attributes with
 * the expected texts.
 */
#include "win/krarestore/backup_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Parameters = std::map<std::string, std::string>;

KRLBackup record(const std::string& id, const std::string& description, const Parameters& parameters) {
    KRLBackup backup;
    backup.backupId = id;
    backup.description = description;
    for (const auto& parameter : parameters) backup.info.addParameter(parameter.first, parameter.second);
    return backup;
}

const Parameters kAll = {
    {"name", "n"}, {"title", "t"}, {"hostname", "h"}, {"parent_env_title", "p"}, {"veid", "7"}};

// Takes the parameters by value, so kAll itself stays unchanged. With the default set every other
// parameter is present, and a field that comes out empty is then due to the type, not to missing
// data.
Parameters withType(const std::string& type, Parameters parameters = kAll) {
    parameters["type"] = type;
    return parameters;
}

// For a legacy backup the record's description is shown as the title and a fixed text takes the
// place of the description. Its parent comes from "parent_env_title" if that was read, else from
// the ID: "b1@hn@x" gives "hn@x", and "b1" gives nothing.
TEST(BackupAttributes, TypeDecidesContainerAndLegacy) {
    const struct {
        std::string id;
        Parameters parameters;
        bool container, legacy;
        std::string veid, name, hostname;
        std::string title, description, parent;  // as shown
    } cases[] = {
        {"b1", withType("calvento"), true, false, "7", "n", "h", "t", "desc", "p"},
        {"b1", withType("rarid35"), true, true, "7", "n", "h", "desc", "Calvento 3.x backup", "p"},
        {"b1", withType("zirov35"), true, true, "7", "n", "h", "desc", "Calvento 3.x backup", "p"},
        // A legacy backup that names no parent: the ID's text after its first "@".
        {"b1@hn@x", withType("zirov35", {{"veid", "7"}}), true, true, "7", "", "", "desc",
         "Calvento 3.x backup", "hn@x"},
        {"b1", withType("zirov35", {{"veid", "7"}}), true, true, "7", "", "", "desc", "Calvento 3.x backup",
         ""},
        // krOldRestore reads no parameter at all.
        {"b1@hn", withType("krOldRestore"), true, true, "", "", "", "desc", "Calvento 3.x backup", "hn"},
        // A container backup without "veid" has an empty container ID.
        {"b1", withType("calvento", {{"title", "t"}}), true, false, "", "", "", "t", "desc", ""},
        // Exact, case-sensitive types; anything else is not a container backup.
        {"b1", withType("Calvento"), false, false, "", "", "", "", "desc", ""},
        {"b1", withType("node"), false, false, "", "", "", "", "desc", ""},
        {"b1", kAll, false, false, "", "", "", "", "desc", ""},
    };
    for (const auto& c : cases) {
        KRLBackup backup = record(c.id, "desc", c.parameters);
        BackupAttributes attributes(backup);
        std::string label = c.id + " " + (c.parameters.count("type") ? c.parameters.at("type") : "<no type>");
        // The attributes point to the caller's record instead of holding a copy, so the record
        // must outlive them.
        EXPECT_EQ(attributes.backup, &backup) << label;
        EXPECT_EQ(attributes.containerBackup, c.container) << label;
        EXPECT_EQ(attributes.legacy, c.legacy) << label;
        // For types that are no container backup these three stay empty, although the record has
        // the parameters.
        EXPECT_EQ(attributes.veid, c.veid) << label;
        EXPECT_EQ(attributes.name, c.name) << label;
        EXPECT_EQ(attributes.hostname, c.hostname) << label;
        // The shown texts are compared for container backups only; in the other rows the expected
        // title, description and parent are not used.
        if (!c.container) continue;
        EXPECT_EQ(attributes.backupTitle(), c.title) << label;
        EXPECT_EQ(attributes.backupDescription(), c.description) << label;
        EXPECT_EQ(attributes.parentEnvironment(), c.parent) << label;
    }
}

}  // namespace
