// Test-only writer of catalogue records: inserts records into a storage folder's catalogue through the
// engine's own catalogue code, without any data, so that end-to-end tests and benchmarks can list records
// no agent makes (legacy and non-container backups) and catalogues of any size.
//
//   catalogue_seed FOLDER < RECORDS
//
// RECORDS holds one JSON object per line with any of the catalogue's fields: id, created, size, type,
// base_id, full_id (default: id), compression, description, env_type (default "calvento"), source_eid,
// parent_eid, veid, name, title, hostname, parent_env_title, config. All lines go in one transaction.
// Exit status: 0 inserted, 1 a failure (named on stderr), 3 usage.

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "store/catalogue.h"
#include "store/storage_layout.h"

namespace {

using google::protobuf::Struct;
using google::protobuf::Value;

std::string text(const Struct& fields, const char* name, const std::string& otherwise = "") {
    auto found = fields.fields().find(name);
    return found == fields.fields().end() ? otherwise : found->second.string_value();
}

int64_t number(const Struct& fields, const char* name, int64_t otherwise = 0) {
    auto found = fields.fields().find(name);
    return found == fields.fields().end() ? otherwise : static_cast<int64_t>(found->second.number_value());
}

bool parseRecord(const std::string& line, store::BackupRecord* record, std::string* error) {
    Struct fields;
    google::protobuf::util::Status parsed = google::protobuf::util::JsonStringToMessage(line, &fields);
    if (!parsed.ok()) {
        *error = parsed.ToString();
        return false;
    }
    record->id = text(fields, "id");
    record->created = number(fields, "created");
    record->size = static_cast<uint64_t>(number(fields, "size"));
    record->type = static_cast<store::BackupType>(number(fields, "type"));
    record->baseId = text(fields, "base_id");
    record->fullId = text(fields, "full_id", record->id);
    record->compression = static_cast<int>(number(fields, "compression", 1));
    record->description = text(fields, "description");
    store::ContainerInfo& container = record->container;
    container.envType = text(fields, "env_type", "calvento");
    container.sourceEid = text(fields, "source_eid");
    container.parentEid = text(fields, "parent_eid");
    container.veid = text(fields, "veid");
    container.name = text(fields, "name");
    container.title = text(fields, "title");
    container.hostname = text(fields, "hostname");
    container.parentEnvTitle = text(fields, "parent_env_title");
    container.config = text(fields, "config");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: catalogue_seed FOLDER < RECORDS\n", stderr);
        return 3;
    }
    std::vector<store::BackupRecord> records;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        records.emplace_back();
        std::string error;
        if (!parseRecord(line, &records.back(), &error)) {
            std::cerr << "record " << records.size() << ": " << error << std::endl;
            return 1;
        }
    }
    store::StorageLayout layout;
    std::unique_ptr<store::Catalogue> catalogue;
    base::Status status = store::StorageLayout::open(argv[1], true, &layout);
    if (status.ok())
        status = store::Catalogue::open(layout.path(store::StorageLayout::catalogue()), &catalogue);
    if (status.ok()) {
        status = catalogue->transact([&] {
            base::Status inserted;
            for (size_t i = 0; inserted.ok() && i < records.size(); ++i)
                inserted = catalogue->insert(records[i]);
            return inserted;
        });
    }
    if (!status.ok()) {
        std::cerr << status.message() << std::endl;
        return 1;
    }
    return 0;
}
