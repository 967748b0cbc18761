#ifndef STORE_POOL_TREE_H_
#define STORE_POOL_TREE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/pool_connection.h"

namespace store {

// An entry of a pool's tree, as its catalogue value tells it.
struct PoolEntry {
    enum class Kind { kFolder, kWriting, kFile };
    Kind kind = Kind::kFolder;
    std::string data;   // a file's: the name its pieces are stored under (store/pool_files.h)
    uint64_t size = 0;  // a finished file's

    std::string value() const;
    static bool parse(const std::string& value, PoolEntry* entry);
};

// The tree of names a pool's storage holds, kept as the omap of one object, its catalogue: a key per entry
// (its relative name, plain names joined by '/'), the value saying what it is (PoolEntry). Folders are only
// names here; a file's bytes are objects of their own, which the tree points to. Every change is a
// read-decide-write: the entries it depends on are read at one version of the object, and the write
// asserts that version, so a change made meanwhile by anyone (another process, another machine) makes it
// read and decide again. Thread-safe.
class PoolTree {
public:
    // The object that holds the tree.
    static constexpr const char* kObject = "catalogue";

    explicit PoolTree(std::shared_ptr<PoolConnection> connection) : connection_(std::move(connection)) {}

    // What a change read: the values of the keys it asked for and of every key below the folders it asked
    // for ("" for all), present ones only.
    struct View {
        uint64_t version = 0;
        std::map<std::string, std::string> values;

        bool has(const std::string& key) const { return values.count(key) != 0; }
        bool entry(const std::string& key, PoolEntry* entry) const;
    };
    struct Change {
        std::map<std::string, std::string> set;
        std::set<std::string> removed;
        bool empty() const { return set.empty() && removed.empty(); }
    };
    using Decide = std::function<base::Status(const View& view, Change* change)>;

    // Makes the catalogue object when it is missing.
    base::Status make() const;
    base::Status read(const std::vector<std::string>& keys, const std::vector<std::string>& below,
                      View* view) const;
    // Reads, lets `decide` fill the change (or fail, which ends it) and writes it on the version read. A
    // change that only renames or removes (`freeing`) goes through on a full pool too, so that removing
    // backups can make room.
    base::Status update(const std::vector<std::string>& keys, const std::vector<std::string>& below,
                        const Decide& decide, bool freeing = false) const;

private:
    struct Paging {
        bool started = false;            // the first page was read, at view->version
        std::vector<std::string> after;  // per folder: the last key read
        std::vector<bool> unfinished;    // per folder: more keys to read
    };
    // Reads `keys` and the next page of each unfinished folder below `prefixes`; kBusy when a later page
    // finds the catalogue changed since the first.
    base::Status readPage(const std::vector<std::string>& keys, const std::vector<std::string>& prefixes,
                          Paging* paging, View* view) const;

    std::shared_ptr<PoolConnection> connection_;
};

}  // namespace store

#endif  // STORE_POOL_TREE_H_
