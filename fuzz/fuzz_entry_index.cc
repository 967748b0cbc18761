// A backup's entry index as a storage folder may hold it: rows of any values (with file digests that match
// the data or not, a view whole or only its changes), read through the index reader, loaded as a restore's
// view and restored into a scratch tree from an archive that holds what the rows say (a symlink to anywhere,
// then a file below it...). Either the input is the index file itself (first byte 0), or it describes rows
// that go into a well-formed one.

#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_archive.h"
#include "fuzz/memory_sqlite_files.h"
#include "fuzz/scratch_folder.h"
#include "store/chain_index.h"
#include "store/entry_index.h"
#include "store/restore_view.h"
#include "store/tree_path.h"
#include "store/tree_restorer.h"

namespace {

using store::BackupRecord;

// Startup builds one empty index and keeps its bytes in templateIndex. Each input then gets an
// index under the same path, either its own bytes or the template after insertRows() has added to
// it. read() walks that index directly, and restore() makes an archive from it with archiveOf()
// and restores a two-backup chain into the scratch folder. Both take their choices from one
// FuzzedDataProvider, so the order of the calls decides which bytes mean what. Nothing checks the
// results: refusals are normal, and a run looks only for crashes. The index and the scratch folder
// are cleared after each input.
const char kBaseId[] = "20261213T211500Z-00000001";
const char kBackupId[] = "20261213T211500Z-00000002";
const char* const kPaths[] = {".",   "etc",      "etc/hosts", "etc/app", "etc/app/link",
                              "dev", "dev/null", "..",        "/etc",    "etc/../.."};
const char kKinds[] = "fdlcbpx";
// Every file of the archive holds this.
const char kFileData[] = "abc";
// Its SHA-256, as the index stores it.
const unsigned char kFileDigestBytes[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                          0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                          0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// Set once in LLVMFuzzerInitialize() and kept for the life of the process; inputs share the folder
// and leave it empty for the next one.
ScratchFolder* scratch = nullptr;
std::string templateIndex;  // an empty index of kBackupId on kBaseId

// Half the picks come from the fixed list, so that rows often meet: etc/app may be a symlink in
// one row and the parent of etc/app/link in another. Once the input runs out, ConsumeBool() gives
// false and the path is empty.
std::string aPath(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? kPaths[input.ConsumeIntegralInRange<size_t>(0, std::size(kPaths) - 1)]
                               : input.ConsumeRandomLengthString(24);
}

void insertRows(FuzzedDataProvider& input, const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* insert = nullptr;
    // The folder is looked up by its path, so its row must be inserted before this statement runs;
    // otherwise the subselect yields NULL. Parameters start at ?2, with the parent's path, and end
    // at ?17, with the digest.
    sqlite3_prepare_v2(
        db,
        "INSERT INTO entries(folder, name, kind, mode, uid, gid, size, mtime_ns, ctime_ns, inode, nlink,"
        " rdev, link_target, hardlink, holder, digest) VALUES ((SELECT id FROM folders WHERE path = ?2), ?3,"
        " ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
        -1, &insert, nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because callers pass
    // temporaries that are gone before sqlite3_step(). The lambda holds the insert variable by
    // reference, so it also serves the deletions statement prepared into it later.
    auto text = [&](int column, const std::string& value) {
        sqlite3_bind_text(insert, column, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    sqlite3_stmt* folder = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO folders(path) VALUES (?1)", -1, &folder, nullptr);
    const size_t rows = input.ConsumeIntegralInRange<size_t>(0, 10);
    for (size_t row = 0; row < rows; ++row) {
        const std::string entryPath = aPath(input);
        std::string parent, name;
        store::splitTreePath(entryPath, &parent, &name);
        // Replaces the real parent half the time, so a name can sit in a folder that its path
        // never named.
        if (input.ConsumeBool()) parent = aPath(input);
        sqlite3_bind_text(folder, 1, parent.data(), static_cast<int>(parent.size()), SQLITE_TRANSIENT);
        sqlite3_step(folder);
        sqlite3_reset(folder);
        text(2, parent);
        text(3, name);
        // Positions 0 to 6 cover the seven letters and leave out the string's closing zero byte.
        text(4, std::string(1, kKinds[input.ConsumeIntegralInRange<size_t>(0, 6)]));
        // These are the integer columns, from mode (5) to rdev (13). Each gets either a small
        // value, 0 to 511, or any 64-bit one, negatives included.
        for (int column = 5; column <= 13; ++column)
            sqlite3_bind_int64(insert, column,
                               input.ConsumeBool() ? input.ConsumeIntegralInRange<int64_t>(0, 0777)
                                                   : input.ConsumeIntegral<int64_t>());
        // Link targets and hard links are set without regard to the row's kind, so a directory may
        // carry both.
        if (input.ConsumeBool())
            text(14, aPath(input));
        else
            sqlite3_bind_null(insert, 14);
        if (input.ConsumeBool())
            text(15, aPath(input));
        else
            sqlite3_bind_null(insert, 15);
        // NULL stands for the index's own backup.
        if (input.ConsumeBool())
            sqlite3_bind_null(insert, 16);
        else
            text(16, input.ConsumeBool() ? kBaseId : input.ConsumeRandomLengthString(28));
        // None, the digest of what archiveOf() puts in a file, or anything.
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                sqlite3_bind_null(insert, 17);
                break;
            case 1:
                // SQLITE_STATIC lets SQLite use the array in place, as it outlives the statement.
                sqlite3_bind_blob(insert, 17, kFileDigestBytes, sizeof kFileDigestBytes, SQLITE_STATIC);
                break;
            default:
                text(17, input.ConsumeRandomLengthString(70));
                break;
        }
        // A row that the schema refuses is simply dropped and the loop goes on. The reset must
        // follow in either case, since SQLite does not accept new bindings on a statement that has
        // been stepped and not reset.
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // Besides the entries, one deletion is tried for every input, and its folder row goes in first
    // for the same lookup by path.
    std::string deletion = aPath(input), parent, name;
    store::splitTreePath(deletion, &parent, &name);
    sqlite3_bind_text(folder, 1, parent.data(), static_cast<int>(parent.size()), SQLITE_TRANSIENT);
    sqlite3_step(folder);
    sqlite3_finalize(folder);
    sqlite3_prepare_v2(
        db, "INSERT INTO deletions(folder, name) VALUES ((SELECT id FROM folders WHERE path = ?2), ?1)", -1,
        &insert, nullptr);
    text(1, name);
    text(2, parent);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    // An index of the backup's changes alone: its view needs its base's, which is not there.
    if (input.ConsumeBool())
        sqlite3_exec(db, "UPDATE meta SET value = 'changes' WHERE key = 'scope'", nullptr, nullptr, nullptr);
    // Both statements are finalized by now; sqlite3_close() would otherwise report busy and leave
    // the database open.
    sqlite3_close(db);
}

// Goes through the reader's calls in turn: all entries, all deletions, one lookup and one folder
// listing. Each loop stops at the first error or when found turns false, so found has to be set to
// true again before the second loop.
void read(FuzzedDataProvider& input, const std::string& path) {
    std::unique_ptr<store::EntryIndexReader> reader;
    if (!store::EntryIndexReader::open(path, &reader).ok()) return;
    store::IndexEntry entry;
    bool found = true;
    while (found && reader->next(&entry, &found).ok()) {
    }
    std::string deleted;
    found = true;
    while (found && reader->nextDeletion(&deleted, &found).ok()) {
    }
    const std::string folder = aPath(input);
    reader->find(folder, &entry, &found);
    std::vector<store::IndexEntry> entries;
    // The two numbers run from -1 to 3, so negative and zero values are tried as well as small
    // positive ones.
    reader->listFolder(folder, input.ConsumeIntegralInRange<int64_t>(-1, 3),
                       input.ConsumeIntegralInRange<int64_t>(-1, 3), &entries);
}

// Receives the archive's bytes from libarchive. Returning the full size tells it that the whole
// block was taken.
la_ssize_t appendTo(struct archive*, void* bytes, const void* data, size_t size) {
    static_cast<std::string*>(bytes)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// A tar with an entry for each row of the index, as the rows describe it.
std::string archiveOf(const std::string& path) {
    std::unique_ptr<store::EntryIndexReader> reader;
    // 1024 zero bytes are the two empty 512-byte blocks that end a tar, so an index that cannot be
    // opened still gives a valid archive with no entries.
    if (!store::EntryIndexReader::open(path, &reader).ok()) return std::string(1024, '\0');
    std::string bytes;
    struct archive* tar = archive_write_new();
    archive_write_set_format_pax_restricted(tar);
    archive_write_open(tar, &bytes, nullptr, appendTo, nullptr);
    struct archive_entry* header = archive_entry_new();
    store::IndexEntry entry;
    bool found = true;
    // The cap matters when the input is itself the index file, which may hold many rows;
    // insertRows() adds at most 10.
    for (int count = 0; count < 32 && reader->next(&entry, &found).ok() && found; ++count) {
        // The header is reused for each row, and without the clear a hard link or symlink target
        // would carry over to the next one.
        archive_entry_clear(header);
        archive_entry_copy_pathname(header, entry.path == "." ? "./" : entry.path.c_str());
        // Keeps the permission bits with setuid, setgid and sticky, and drops the rest: 0100644
        // becomes 0644.
        archive_entry_set_perm(header, entry.mode & 07777);
        archive_entry_set_size(header, 0);
        // A hard link is written as a regular file without data, whatever kind its row gives.
        if (!entry.hardlink.empty()) {
            archive_entry_copy_hardlink(header, entry.hardlink.c_str());
            archive_entry_set_filetype(header, AE_IFREG);
        } else {
            // Kinds not listed here become regular files, but only kFile is given content below.
            archive_entry_set_filetype(header, entry.kind == store::EntryKind::kDirectory     ? AE_IFDIR
                                               : entry.kind == store::EntryKind::kSymlink     ? AE_IFLNK
                                               : entry.kind == store::EntryKind::kCharDevice  ? AE_IFCHR
                                               : entry.kind == store::EntryKind::kBlockDevice ? AE_IFBLK
                                               : entry.kind == store::EntryKind::kFifo        ? AE_IFIFO
                                                                                              : AE_IFREG);
            if (entry.kind == store::EntryKind::kSymlink)
                archive_entry_copy_symlink(header, entry.linkTarget.c_str());
            // The size comes from the data actually written, 3 bytes for "abc", and not from the
            // row, whose size may be any number.
            if (entry.kind == store::EntryKind::kFile) archive_entry_set_size(header, sizeof kFileData - 1);
            archive_entry_set_rdev(header, static_cast<dev_t>(entry.rdev));
        }
        // An entry whose header does not return ARCHIVE_OK gets no data, and the next row is
        // tried.
        if (archive_write_header(tar, header) != ARCHIVE_OK) continue;
        if (archive_entry_size(header) > 0) archive_write_data(tar, kFileData, sizeof kFileData - 1);
    }
    archive_entry_free(header);
    // Closing writes the last blocks and the end of the tar through appendTo(), so bytes is
    // complete only after this.
    archive_write_close(tar);
    archive_write_free(tar);
    return bytes;
}

void restore(FuzzedDataProvider& input, const std::string& path) {
    // The base comes first and the backup built on it second, with the ids that the template index
    // was created with.
    std::vector<BackupRecord> chain(2);
    chain[0].id = kBaseId;
    chain[1].id = kBackupId;
    store::RestoreOptions options;
    options.ignoreErrors = input.ConsumeBool();
    std::string target = *scratch / "target";
    if (input.ConsumeBool()) {
        // Selected paths into a live tree.
        std::filesystem::create_directories(target);
        const size_t count = input.ConsumeIntegralInRange<size_t>(1, 2);
        // The slash is added to whatever aPath() gives, so "etc/app" becomes "/etc/app" and "/etc"
        // becomes "//etc".
        for (size_t i = 0; i < count; ++i) options.paths.push_back("/" + aPath(input));
    }
    MemoryArchiveOpener opener(archiveOf(path));
    QuietObserver observer;
    store::RestoreStats stats;
    store::restoreTree(chain, store::singleIndex(path), &opener, target, options, &observer, &stats);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // sodium_init() returns 1 when the library is already set up, so only a negative value is a
    // failure.
    if (sodium_init() < 0) std::abort();
    scratch = new ScratchFolder();
    const std::string path = *scratch / "index.db";
    std::unique_ptr<store::EntryIndexWriter> writer;
    if (!store::EntryIndexWriter::create(path, kBackupId, kBaseId, store::IndexScope::kWholeView, &writer)
             .ok() ||
        !writer->finish().ok())
        std::abort();
    // Read only after finish() has succeeded, so that the template is a completed index.
    std::ifstream in(path, std::ios::binary);
    templateIndex.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    scratch->clear();
    // The template was written to disk, as the writer syncs it there; inputs' indexes stay in memory.
    MemorySqliteFiles::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string path = *scratch / "index.db";
    // With the input 0, A, B the index file is A, B. The provider still spans the whole input, so
    // read() and restore() draw their choices from the same bytes.
    if (size > 0 && data[0] == 0) {
        MemorySqliteFiles::put(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        input.ConsumeIntegral<uint8_t>();
        MemorySqliteFiles::put(path, templateIndex);
        insertRows(input, path);
    }
    read(input, path);
    restore(input, path);
    // Nothing may pass to the next input, or a crash could depend on earlier inputs and not be
    // repeatable from its own.
    MemorySqliteFiles::clear();
    scratch->clear();
    return 0;
}
