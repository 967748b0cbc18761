/*
 * Checks the text made for directory entries and sizes, character for character. modeString gives
 * the kind and permissions, formatSize the size, and formatEntry writes a whole line in one of two
 * layouts, chosen by the global entryCompatMode. Because the lines depend on the time zone and on
 * that global, their test runs in a fixture that sets the zone to UTC and resets both afterwards.
 */
#include "win/krarestore/entry_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>

#include "win/krarestore/size_format.h"

namespace {

KRLDirEntry makeEntry(int32_t type, uint32_t mode) {
    KRLDirEntry entry;
    entry.type = type;
    entry.mode = mode;
    return entry;
}

// Octal digits map to triplets one by one: 0421 is read for the owner, write for the group and
// execute for others, which gives r---w---x.
TEST(EntryFormat, ModeStringShowsKindAndPermissionTriplets) {
    struct Case {
        int32_t type;
        uint32_t mode;
        const char* expected;
    } cases[] = {
        {KRL_DT_DIR, 0755, "drwxr-xr-x"},
        {KRL_DT_REG, 0644, "-rw-r--r--"},
        {KRL_DT_LNK, 0777, "lrwxrwxrwx"},
        {KRL_DT_FIFO, 0600, "frw-------"},
        {KRL_DT_CHR, 0620, "crw--w----"},
        {KRL_DT_BLK, 0660, "brw-rw----"},
        {KRL_DT_SOCK, 0755, "srwxr-xr-x"},
        {KRL_DT_REG, 0, "----------"},
        {KRL_DT_REG, 0421, "-r---w---x"},
        // Set-user-ID, set-group-ID and sticky bits are not shown.
        {KRL_DT_REG, 04755, "-rwxr-xr-x"},
        {KRL_DT_DIR, 01777, "drwxrwxrwx"},
        {KRL_DT_REG, 02070, "----rwx---"},
        // An unknown type code shows as a file.
        {0, 0700, "-rwx------"},
        {99, 0007, "-------rwx"},
    };
    for (const auto& c : cases) EXPECT_EQ(modeString(makeEntry(c.type, c.mode)), c.expected) << c.mode;
}

class EntryFormatLine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone != nullptr ? zone : "";
        // Records whether TZ was set at all, since a variable that was unset must be unset again
        // and not set to an empty text.
        hadZone_ = zone != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        // The flag is global and would otherwise leak into later tests.
        entryCompatMode = false;
    }

    static std::string line(const KRLDirEntry& entry, bool compat) {
        entryCompatMode = compat;
        std::ostringstream stream;
        formatEntry(stream, entry);
        return stream.str();
    }

private:
    std::string savedZone_;
    bool hadZone_ = false;
};

TEST_F(EntryFormatLine, NormalAndCompatibilityLayouts) {
    KRLDirEntry file = makeEntry(KRL_DT_REG, 0640);
    file.name = "/etc/hosts";
    file.owner = "root";
    file.group = "adm";
    file.size = 1536;
    file.mtime = 1205588702;  // 2008-03-15 13:45:02 UTC
    file.linkCount = 1;
    KRLDirEntry link = makeEntry(KRL_DT_LNK, 0777);
    link.name = "/hosts.link";
    link.owner = "1234";
    link.group = "5678";
    link.size = 9;
    link.linkCount = 1;
    link.linkTarget = "etc/hosts";
    KRLDirEntry folder = makeEntry(KRL_DT_DIR, 0755);
    folder.name = "/var";
    folder.owner = folder.group = "root";
    folder.size = 4096;
    folder.linkCount = 3;
    folder.linkTarget = "ignored";                       // only links show a target
    folder.mtime = std::numeric_limits<int64_t>::max();  // no date for this: shown as time 0

    // The compatibility layout has name, size and date alone; it drops the leading slash of the
    // name and leaves out the link target.
    struct Case {
        const KRLDirEntry* entry;
        bool compat;
        std::string expected;
    } cases[] = {
        {&file, false, "-rw-r----- 1 root adm   1.50 Kb Sat Mar 15 13:45:02 2008 /etc/hosts"},
        {&link, false, "lrwxrwxrwx 1 1234 5678         9 Thu Jan  1 00:00:00 1970 /hosts.link -> etc/hosts"},
        {&folder, false, "drwxr-xr-x 3 root root   4.00 Kb Thu Jan  1 00:00:00 1970 /var"},
        {&file, true, "etc/hosts   1.50 Kb    Sat Mar 15 13:45:02 2008"},
        {&link, true, "hosts.link         9    Thu Jan  1 00:00:00 1970"},
    };
    for (const Case& c : cases) EXPECT_EQ(line(*c.entry, c.compat), c.expected) << c.entry->name;
}

// Below 1024 the bytes stand as they are, padded to nine characters; from there on a number with
// two decimals takes at least six characters before its unit. Gb is the largest unit, so 2^40
// stays 1024.00 Gb, and the largest uint64_t, just under 2^64, gives 2^34 = 17179869184.00 Gb.
// Longer numbers widen the column instead of being cut.
TEST(SizeFormat, BytesUpTo1023ThenTheLargestUnit) {
    struct Case {
        uint64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "        0"},
        {512, "      512"},
        {1023, "     1023"},
        {1024, "  1.00 Kb"},
        {1536, "  1.50 Kb"},
        {(uint64_t{1} << 20) - 1, "1024.00 Kb"},  // rounds up, and widens
        {uint64_t{1} << 20, "  1.00 Mb"},
        {5 * (uint64_t{1} << 30), "  5.00 Gb"},
        {uint64_t{1} << 40, "1024.00 Gb"},
        {std::numeric_limits<uint64_t>::max(), "17179869184.00 Gb"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatSize(c.bytes), c.expected) << c.bytes;
}

}  // namespace
