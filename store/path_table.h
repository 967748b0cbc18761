#ifndef STORE_PATH_TABLE_H_
#define STORE_PATH_TABLE_H_

// Inlined: one short path hashes in a few nanoseconds, and the library is not needed at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace store {

// A map from tree paths to small records that keeps no path: each is known by a 128-bit hash of it, so that
// a table of millions of entries costs its records, the hash and a few bytes of index each, however long the
// paths. Two paths of one hash would share a record; with 128 bits that takes about 2^64 paths. (The
// paths come from an index, which names the contents that go with them anyway: nothing is gained by
// forging a collision.) Records never move once made; at most 2^32 - 1 of them. Used by one thread.
template <typename Value>
class PathTable {
public:
    PathTable() = default;
    PathTable(const PathTable&) = delete;
    PathTable& operator=(const PathTable&) = delete;

    // The record for `path`, made value-initialised when missing.
    Value& operator[](std::string_view path) {
        const Key key = keyOf(path);
        size_t place = 0;
        if (uint32_t number = lookup(key, &place)) return slot(number).value;
        if ((size_ + 1) * 4 > index_.size() * 3) {
            grow();
            lookup(key, &place);
        }
        if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<Slot[]>(kChunk));
        Slot& made = chunks_.back()[size_ % kChunk];
        made.key = key;
        index_[place] = static_cast<uint32_t>(++size_);
        return made.value;
    }

    Value* find(std::string_view path) {
        size_t place = 0;
        uint32_t number = lookup(keyOf(path), &place);
        return number == 0 ? nullptr : &slot(number).value;
    }
    const Value* find(std::string_view path) const {
        size_t place = 0;
        uint32_t number = lookup(keyOf(path), &place);
        return number == 0 ? nullptr : &slot(number).value;
    }

    size_t size() const { return size_; }

private:
    static constexpr size_t kChunk = 1 << 16;

    struct Key {
        uint64_t low = 0, high = 0;
        bool operator==(const Key& other) const { return low == other.low && high == other.high; }
    };
    struct Slot {
        Key key;
        Value value{};
    };

    static Key keyOf(std::string_view path) {
        const XXH128_hash_t hash = XXH3_128bits(path.data(), path.size());
        return Key{hash.low64, hash.high64};
    }

    Slot& slot(uint32_t number) { return chunks_[(number - 1) / kChunk][(number - 1) % kChunk]; }
    const Slot& slot(uint32_t number) const { return chunks_[(number - 1) / kChunk][(number - 1) % kChunk]; }

    // The number of the record of `key`, else 0 with *place the free place of the index where it goes.
    uint32_t lookup(const Key& key, size_t* place) const {
        if (index_.empty()) return 0;
        const size_t mask = index_.size() - 1;
        for (size_t at = key.low & mask;; at = (at + 1) & mask) {
            if (index_[at] == 0) {
                *place = at;
                return 0;
            }
            if (slot(index_[at]).key == key) return index_[at];
        }
    }

    void grow() {
        std::vector<uint32_t> bigger(index_.empty() ? 1024 : index_.size() * 2, 0);
        const size_t mask = bigger.size() - 1;
        for (uint32_t number = 1; number <= size_; ++number) {
            size_t at = slot(number).key.low & mask;
            while (bigger[at] != 0) at = (at + 1) & mask;
            bigger[at] = number;
        }
        index_.swap(bigger);
    }

    std::vector<std::unique_ptr<Slot[]>> chunks_;  // records in the order made, kChunk each
    std::vector<uint32_t> index_;                  // open addressing: a record's number from 1, 0 free
    size_t size_ = 0;
};

}  // namespace store

#endif  // STORE_PATH_TABLE_H_
