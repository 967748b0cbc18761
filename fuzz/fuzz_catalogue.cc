// The backup catalogue as a storage folder shared with other nodes (or edited by hand) may hold it: rows of
// any values, read through the storage's queries, chains, plans and removals. Either the input is the
// catalogue file itself (first byte 0), or it describes rows that go into a well-formed one.

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/memory_sqlite_files.h"
#include "fuzz/scratch_folder.h"
#include "store/storage.h"

namespace {

using store::BackupRecord;
using store::Storage;

// Rows take these as id, base_id or full_id, so they can form chains, loops and self-references.
// The upper index 3 in anId must follow the length of this array.
const char* const kIds[] = {"20261213T211500Z-00000001", "20261213T211500Z-00000002",
                            "20261213T211500Z-00000003", "20261213T211500Z-00000004"};
const char* const kSources[] = {"ct-a", "ct-b"};

ScratchFolder* scratch = nullptr;
std::string templateCatalogue;  // a new catalogue's file

// Mixes the known IDs with free text of up to 40 bytes, so that rows both refer to each other and
// carry malformed IDs.
std::string anId(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? kIds[input.ConsumeIntegralInRange<size_t>(0, 3)]
                               : input.ConsumeRandomLengthString(40);
}

// Writes the rows with plain SQL instead of through Storage, so no check there can filter the
// values.
void insertRows(FuzzedDataProvider& input, const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* insert = nullptr;
    // OR IGNORE drops a row that breaks a uniqueness or NOT NULL constraint, and the rows after it
    // still go in.
    sqlite3_prepare_v2(
        db,
        "INSERT OR IGNORE INTO backups (id, created, size, type, base_id, full_id, compression,"
        " description, env_type, source_eid, parent_eid, veid, name, title, hostname,"
        " parent_env_title, config) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
        " ?13, ?14, ?15, ?16, ?17)",
        -1, &insert, nullptr);
    const size_t rows = input.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t row = 0; row < rows; ++row) {
        auto text = [&](int column, const std::string& value) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once: value is often a temporary
            // that is gone before sqlite3_step runs.
            sqlite3_bind_text(insert, column, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        };
        text(1, anId(input));
        sqlite3_bind_int64(insert, 2, input.ConsumeIntegralInRange<int64_t>(-2, 5));
        sqlite3_bind_int64(insert, 3, input.ConsumeIntegral<int64_t>());
        // The range goes one past each end of the 0 to 2 that exercise casts to BackupType.
        sqlite3_bind_int64(insert, 4, input.ConsumeIntegralInRange<int64_t>(-1, 3));
        if (input.ConsumeBool())
            sqlite3_bind_null(insert, 5);
        else
            text(5, anId(input));
        text(6, anId(input));
        sqlite3_bind_int64(insert, 7, input.ConsumeIntegralInRange<int64_t>(-1, 4));
        for (int column = 8; column <= 17; ++column) {
            // Column 10 is source_eid: about half the rows take one of two fixed sources, so that
            // several backups share one and form a history.
            if (column == 10)
                text(column, input.ConsumeBool() ? kSources[input.ConsumeBool()]
                                                 : input.ConsumeRandomLengthString(8));
            else
                text(column, input.ConsumeRandomLengthString(16));
        }
        sqlite3_step(insert);
        // A reset keeps the old bindings, but each pass binds all 17 parameters, so no value
        // carries over from the row before.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// Results after the first list are ignored, because an error is a valid answer to a bad catalogue;
// the run looks for crashes.
void exercise(FuzzedDataProvider& input, Storage* storage) {
    std::vector<BackupRecord> backups;
    if (!storage->list({}, &backups).ok()) return;
    std::set<std::string> sources;
    for (const BackupRecord& backup : backups) {
        sources.insert(backup.container.sourceEid);
        std::vector<BackupRecord> chain;
        storage->chain(backup.id, &chain);
        BackupRecord found;
        storage->find(backup.id, &found);
        storage->indexPath(backup.id);
    }
    for (const std::string& source : sources) {
        store::BackupPlan plan;
        const auto type = static_cast<store::BackupType>(input.ConsumeIntegralInRange<int>(0, 2));
        storage->plan(source, store::ChainRules{type, input.ConsumeIntegralInRange<int>(0, 3), 1}, 400000,
                      &plan);
        // This reuses backups, so the pick below comes from what the last source's listing left
        // there. The loop is unaffected, as sources holds its own strings.
        storage->list({source, {}, true, false}, &backups);
    }
    // With no backup, size() - 1 below would wrap round to the largest size_t and the index would
    // be out of range.
    if (backups.empty()) return;
    const BackupRecord& chosen = backups[input.ConsumeIntegralInRange<size_t>(0, backups.size() - 1)];
    if (input.ConsumeBool()) {
        storage->remove(chosen.id);
    } else {
        std::vector<std::string> removed;
        storage->removeOlderChains(chosen.container.sourceEid, chosen.id, &removed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    MemorySqliteFiles::install();
    scratch = new ScratchFolder();
    std::unique_ptr<Storage> storage;
    if (!Storage::open(*scratch / "template", &storage).ok()) std::abort();
    // The storage is closed before its catalogue is read back, so the template is taken from a
    // file no longer in use.
    storage.reset();
    templateCatalogue = MemorySqliteFiles::get(*scratch / "template/catalogue.db");
    if (templateCatalogue.empty()) std::abort();
    MemorySqliteFiles::clear();
    MemorySqliteFiles::clear();
    scratch->clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string folder = *scratch / "storage";
    std::filesystem::create_directories(folder + "/data");
    const std::string catalogue = folder + "/catalogue.db";
    if (size > 0 && data[0] == 0) {
        // The marker byte is left out: the input 00 41 42 gives a two-byte file, and a lone 00 an
        // empty one. The input provider still spans all the bytes, so the choices in exercise come
        // from the same data.
        MemorySqliteFiles::put(catalogue, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        input.ConsumeIntegral<uint8_t>();
        MemorySqliteFiles::put(catalogue, templateCatalogue);
        insertRows(input, catalogue);
    }
    // Data for every well-formed ID, and the folders that would let an ID with ".." resolve.
    for (const char* id : kIds) {
        std::filesystem::create_directories(folder + "/data/" + id);
        std::ofstream(folder + "/data/" + id + "/index.db") << "index";
    }
    // For example, the ID "x/../.." leads from data back to the storage folder itself, but only if
    // data/x exists.
    std::filesystem::create_directories(folder + "/data/x");
    std::filesystem::create_directories(folder + "/data/.trash-x");
    {
        // The inner block destroys the storage before the files under it are cleared.
        std::unique_ptr<Storage> storage;
        if (Storage::open(folder, &storage).ok()) exercise(input, storage.get());
    }
    // Both the in-memory files and the folders go, so that an input's result doesn't depend on the
    // ones before it.
    MemorySqliteFiles::clear();
    scratch->clear();
    return 0;
}
