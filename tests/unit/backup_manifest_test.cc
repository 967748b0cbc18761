/*
 * Checks that a backup manifest survives being written and read back, and that a damaged one is
 * refused with the right message. Both tests start from one sample record: the first decodes its
 * text and encodes it again, the second alters the text or the record in one way per row. The text
 * ends in a line with the digest of everything before it, so rows about other faults need a digest
 * that matches.
 */
#include "store/backup_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "store/content_digest.h"

namespace store {
namespace {

// The texts hold a backslash, a tab, line ends, a DEL byte and non-ASCII bytes on purpose, to
// exercise the escaping that keeps each value on one line.
BackupManifest sample() {
    BackupManifest manifest;
    BackupRecord& r = manifest.record;
    r.id = "20261214T101500Z-3f9a1c2e";
    r.created = 1797243300;
    r.size = 12345;
    r.type = BackupType::kIncremental;
    r.baseId = "20261213T101500Z-00000001";
    r.fullId = "20261212T101500Z-00000002";
    r.compression = 2;
    r.description = "nightly \\ run\twith a tab";
    r.container.sourceEid = "{eid}";
    r.container.veid = "101";
    // The literal is in two parts because a hex escape takes every hex digit that follows: "\xa9b"
    // would be read as one escape.
    r.container.title =
        "w\xc3\xa9"
        "b \x7f";
    r.container.config = "NAME=\"web\"\nHOSTNAME=\"web.example\"\r\n";
    manifest.archiveDigest = std::string(64, 'a');
    manifest.indexDigest = std::string(64, '0');
    return manifest;
}

TEST(BackupManifest, EveryFieldSurvivesTheFile) {
    BackupManifest read;
    const std::string text = sample().encode();
    base::Status status = BackupManifest::decode(text, &read);
    ASSERT_TRUE(status.ok()) << status.message();
    // Every value stays on its line, whatever bytes it holds.
    EXPECT_EQ(text.find("NAME=\"web\"\nHOSTNAME"), std::string::npos);
    // Comparing the encoded texts covers the fields that are not checked one by one below.
    EXPECT_EQ(read.encode(), text);
    const BackupRecord& r = read.record;
    EXPECT_EQ(r.type, BackupType::kIncremental);
    EXPECT_EQ(r.baseId, "20261213T101500Z-00000001");
    EXPECT_EQ(r.container.config, sample().record.container.config);
    EXPECT_EQ(r.container.title, sample().record.container.title);
    EXPECT_EQ(r.description, sample().record.description);

    // A backup of before manifests existed has no archive digest.
    BackupManifest old = sample();
    // An empty archive digest is valid and must stay empty, not become an error.
    old.archiveDigest.clear();
    ASSERT_TRUE(BackupManifest::decode(old.encode(), &read).ok());
    EXPECT_EQ(read.archiveDigest, "");
}

TEST(BackupManifest, DamageOfAnyKindIsRefused) {
    const std::string text = sample().encode();
    std::string flipped = text;
    // The offset 5 skips "size ", so 12345 becomes 92345. The text stays well formed and only the
    // digest can reveal the change.
    flipped[text.find("size 12345") + 5] = '9';
    BackupManifest full = sample();
    // encode() computes a digest that fits this record, so the refusal has to come from the
    // consistency check.
    full.record.baseId = "20261213T101500Z-00000001";
    full.record.type = BackupType::kFull;  // a full backup that names a base
    // A manifest of a later format, whole and digested.
    std::string newer = text.substr(0, text.rfind("sha256 "));
    // The old digest line was cut off above and a new one is added for the changed text. With the
    // old digest the manifest would be refused as damaged before its format was looked at.
    newer.replace(newer.find("format 1"), 8, "format 2");
    newer += "sha256 " + ContentDigest::of(newer) + "\n";
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"empty", "", "the manifest is incomplete (it has no digest line)"},
        {"truncated", text.substr(0, text.size() / 2), "the manifest is incomplete (it has no digest line)"},
        {"without its end", text.substr(0, text.size() - 1),
         "the manifest is incomplete (it has no digest line)"},
        {"a byte changed", flipped, "the manifest is damaged (its digest does not match)"},
        {"inconsistent", full.encode(), "the manifest is inconsistent"},
        {"of a later format", newer, "the manifest has format \"2\", which this agent can't read"},
    };
    for (const auto& c : cases) {
        BackupManifest read;
        base::Status status = BackupManifest::decode(c.text, &read);
        EXPECT_FALSE(status.ok()) << c.what;
        // The exact message shows which check refused the text. Losing just the final newline
        // already counts as having no digest line.
        EXPECT_EQ(status.message(), c.message) << c.what;
    }
}

}  // namespace
}  // namespace store
