/*
 * Turns catalogue entries into omap values and back, and reads and changes the catalogue object
 * under optimistic version checks. update() calls read(), which calls readPage() until no folder
 * has keys left; the version the first page records is asserted by the later pages and by the
 * write. A version that moved on makes read() start over, or makes update() read and decide again,
 * both up to kAttempts times. make() has to have created the object beforehand, as a read asserts
 * that it exists and reports kNotFound otherwise.
 */
#include "store/pool_tree.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// Keys read at once, below what an OSD returns in one reply (osd_max_omap_entries_per_request); a folder
// with more is read in pages, all of one version of the catalogue.
constexpr uint64_t kPageKeys = 50000;
// Changes that lose the race this often are given up: many writers at once on one catalogue.
constexpr int kAttempts = 200;

// A read op and its iterators, released together.
class ReadOp {
public:
    ReadOp() : op_(rados_create_read_op()) {}
    ~ReadOp() {
        // A slot stays null when its step was not part of the request, as for a folder already
        // read to its end.
        for (rados_omap_iter_t iter : iters_)
            if (iter != nullptr) rados_omap_get_end(iter);
        rados_release_read_op(op_);
    }
    // A copy would release the same op and iterators a second time.
    ReadOp(const ReadOp&) = delete;
    ReadOp& operator=(const ReadOp&) = delete;

    rados_read_op_t op_;
    std::vector<rados_omap_iter_t> iters_;
};

// Moves what is left in the iterator into `values`. Keys and values are built from their sizes, so
// bytes of zero inside them survive.
Status collect(rados_omap_iter_t iter, std::map<std::string, std::string>* values) {
    for (;;) {
        char* key = nullptr;
        char* value = nullptr;
        size_t keySize = 0, valueSize = 0;
        int rc = rados_omap_get_next2(iter, &key, &value, &keySize, &valueSize);
        if (rc < 0) return Status::error(ErrorCode::kFailed, "can't read the storage's catalogue");
        // The end of the iteration is a success with a null key, not an error code.
        if (key == nullptr) return Status();
        (*values)[std::string(key, keySize)] = std::string(value == nullptr ? "" : value, valueSize);
    }
}

}  // namespace

// Must stay in step with parse(): a folder is "d", a file being written "w" and its data name, a
// finished one "f", data name, space, size. Data "ab12" of 5 bytes gives "fab12 5". The data name
// must hold no space, because parse() cuts at the first one: "fa b 5" would leave "b 5" as the
// size and be refused.
std::string PoolEntry::value() const {
    switch (kind) {
        case Kind::kFolder:
            return "d";
        case Kind::kWriting:
            return "w" + data;
        case Kind::kFile:
            return "f" + data + " " + std::to_string(size);
    }
    return "";
}

// Resets the entry first, so nothing of an earlier one remains. On false the entry may be partly
// filled and must not be used.
bool PoolEntry::parse(const std::string& value, PoolEntry* entry) {
    *entry = PoolEntry();
    if (value == "d") return true;
    if (value.size() < 2) return false;
    if (value[0] == 'w') {
        entry->kind = Kind::kWriting;
        entry->data = value.substr(1);
        return true;
    }
    const size_t space = value.find(' ');
    // A finished file needs a space with something after it, so the size below is never empty.
    if (value[0] != 'f' || space == std::string::npos || space + 1 == value.size()) return false;
    const std::string size = value.substr(space + 1);
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so stoull() can't
    // throw; the digit check also rules out signs and blanks.
    if (size.size() > 19 || size.find_first_not_of("0123456789") != std::string::npos) return false;
    entry->kind = Kind::kFile;
    entry->data = value.substr(1, space - 1);
    entry->size = std::stoull(size);
    // "f 5" comes this far with an empty data name, and such a file could not be tied to any
    // pieces.
    return !entry->data.empty();
}

// False both for an absent key and for a value that can't be parsed; has() tells the two apart.
bool PoolTree::View::entry(const std::string& key, PoolEntry* entry) const {
    auto found = values.find(key);
    return found != values.end() && PoolEntry::parse(found->second, entry);
}

Status PoolTree::make() const {
    rados_write_op_t op = rados_create_write_op();
    // Idempotent creation succeeds on an object that is already there and leaves its omap as it
    // is.
    rados_write_op_create(op, LIBRADOS_CREATE_IDEMPOTENT, nullptr);
    int rc = rados_write_op_operate(op, connection_->io(), kObject, nullptr, 0);
    rados_release_write_op(op);
    return rc < 0 ? connection_->failure("can't make the catalogue of " + connection_->location().name(), rc)
                  : Status();
}

Status PoolTree::readPage(const std::vector<std::string>& keys, const std::vector<std::string>& prefixes,
                          Paging* paging, View* view) const {
    ReadOp read;
    std::vector<const char*> names;
    std::vector<size_t> sizes;
    // The root has no key (the object itself is the root).
    for (const std::string& key : keys) {
        if (key.empty()) continue;
        names.push_back(key.data());
        sizes.push_back(key.size());
    }
    // Slot 0 belongs to the keys asked for by name, slot i + 1 to prefix i; `more` has no slot for
    // the keys. librados fills these through pointers once the op runs, so the vectors must have
    // their full size before a step is added and must not grow afterwards.
    std::vector<int> results(prefixes.size() + 1, 0);
    std::vector<unsigned char> more(prefixes.size(), 0);
    read.iters_.assign(prefixes.size() + 1, nullptr);
    // Also what makes a read of nothing but the version a valid request.
    rados_read_op_assert_exists(read.op_);
    // Later pages must come from the version the first one read.
    if (paging->started) rados_read_op_assert_version(read.op_, view->version);
    if (!names.empty())
        rados_read_op_omap_get_vals_by_keys2(read.op_, names.data(), names.size(), sizes.data(),
                                             &read.iters_[0], &results[0]);
    for (size_t i = 0; i < prefixes.size(); ++i)
        if (paging->unfinished[i])
            rados_read_op_omap_get_vals2(read.op_, paging->after[i].c_str(), prefixes[i].c_str(), kPageKeys,
                                         &read.iters_[i + 1], &more[i], &results[i + 1]);
    // The asynchronous call is used although it is waited for at once: its completion carries the
    // version of this very read, whatever other threads do on the same io context.
    rados_completion_t done;
    rados_aio_create_completion2(nullptr, nullptr, &done);
    int rc = rados_aio_read_op_operate(read.op_, connection_->io(), done, kObject, 0);
    if (rc == 0) {
        rados_aio_wait_for_complete(done);
        rc = rados_aio_get_return_value(done);
        if (!paging->started) view->version = rados_aio_get_version(done);
    }
    rados_aio_release(done);
    // The two codes of a failed version assertion, one for each side of the object's version.
    if (rc == -ERANGE || rc == -EOVERFLOW) return Status::error(ErrorCode::kBusy, "changed meanwhile");
    if (rc == -ENOENT)
        return Status::error(ErrorCode::kNotFound,
                             "the storage " + connection_->location().name() + " has no catalogue");
    if (rc < 0)
        return connection_->failure("can't read the catalogue of " + connection_->location().name(), rc);
    paging->started = true;
    for (size_t i = 0; i < read.iters_.size(); ++i) {
        if (read.iters_[i] == nullptr) continue;
        // Each step has a result of its own besides that of the whole op.
        if (results[i] < 0)
            return connection_->failure("can't read the catalogue of " + connection_->location().name(),
                                        results[i]);
        std::map<std::string, std::string> page;
        Status status = collect(read.iters_[i], &page);
        if (!status.ok()) return status;
        if (i > 0) {
            // A folder of 120000 keys comes as 50000, 50000 and 20000 when full pages are
            // returned, each page starting after the last key of the one before. It is `more`, not
            // the page's size, that asks for another. An empty page ends the folder, since `after`
            // could not advance and the loop in read() would not finish.
            paging->unfinished[i - 1] = more[i - 1] != 0 && !page.empty();
            if (!page.empty()) paging->after[i - 1] = page.rbegin()->first;
        }
        // A key asked for by name may also lie below a folder; both copies come from one version,
        // so keeping the first is right.
        view->values.insert(page.begin(), page.end());
    }
    return Status();
}

Status PoolTree::read(const std::vector<std::string>& keys, const std::vector<std::string>& below,
                      View* view) const {
    std::vector<std::string> prefixes;
    // The slash keeps "a" from matching "ab/x". It also leaves out the folder's own key "a", which
    // a caller has to ask for in `keys`.
    for (const std::string& folder : below) prefixes.push_back(folder.empty() ? "" : folder + "/");
    Status status;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Pages of an abandoned version must not mix with the new ones; the fresh Paging makes the
        // next page record its version anew.
        view->values.clear();
        Paging paging;
        paging.after.assign(prefixes.size(), "");
        paging.unfinished.assign(prefixes.size(), true);
        status = readPage(keys, prefixes, &paging, view);
        // The named keys were read with the first page, so later pages ask for folders only. With
        // no folders, the one page is the whole read.
        while (status.ok() &&
               std::find(paging.unfinished.begin(), paging.unfinished.end(), true) != paging.unfinished.end())
            status = readPage({}, prefixes, &paging, view);
        // A large folder read in pages while the catalogue changed: read it again, whole.
        if (!status.is(ErrorCode::kBusy)) return status;
    }
    return Status::error(ErrorCode::kBusy, "the catalogue of " + connection_->location().name() +
                                               " changes too often to be read");
}

Status PoolTree::update(const std::vector<std::string>& keys, const std::vector<std::string>& below,
                        const Decide& decide, bool freeing) const {
    // Seeded per call, so that competing writers are unlikely to draw the same delays.
    std::minstd_rand jitter(std::random_device{}());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        View view;
        Status status = read(keys, below, &view);
        Change change;
        // `decide` runs again after each lost race, with a new view and an empty change. It must
        // work from the view alone and reset whatever it keeps outside, or results of a lost
        // attempt would leak into the next.
        if (status.ok()) status = decide(view, &change);
        // An empty change is a success without a write, which lets `decide` find that nothing
        // needs doing.
        if (!status.ok() || change.empty()) return status;
        std::vector<const char*> setKeys, setValues, removedKeys;
        std::vector<size_t> setKeySizes, setValueSizes, removedSizes;
        // The arrays point into the strings of `change`, which must stay untouched until the write
        // has run.
        for (const auto& entry : change.set) {
            setKeys.push_back(entry.first.data());
            setKeySizes.push_back(entry.first.size());
            setValues.push_back(entry.second.data());
            setValueSizes.push_back(entry.second.size());
        }
        for (const std::string& key : change.removed) {
            removedKeys.push_back(key.data());
            removedSizes.push_back(key.size());
        }
        rados_write_op_t op = rados_create_write_op();
        rados_write_op_assert_version(op, view.version);
        // Steps of one op apply in order, so a key that is both removed and set ends up with its
        // new value.
        if (!removedKeys.empty())
            rados_write_op_omap_rm_keys2(op, removedKeys.data(), removedSizes.data(), removedKeys.size());
        if (!setKeys.empty())
            rados_write_op_omap_set2(op, setKeys.data(), setValues.data(), setKeySizes.data(),
                                     setValueSizes.data(), setKeys.size());
        int rc = rados_write_op_operate(op, connection_->io(), kObject, nullptr,
                                        freeing ? LIBRADOS_OPERATION_FULL_FORCE : 0);
        rados_release_write_op(op);
        if (rc == 0) return Status();
        if (rc != -ERANGE && rc != -EOVERFLOW)
            return connection_->failure("can't change the catalogue of " + connection_->location().name(),
                                        rc);
        // Someone else changed it first: back off a little, so that racing writers spread out.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + jitter() % (2 + attempt)));
    }
    return Status::error(ErrorCode::kBusy, "the catalogue of " + connection_->location().name() +
                                               " changes too often to be changed");
}

}  // namespace store
