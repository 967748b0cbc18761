#ifndef STORE_POOL_FILES_H_
#define STORE_POOL_FILES_H_

#include <rados/librados.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/archive_source.h"
#include "store/pool_connection.h"
#include "store/tree_archiver.h"

namespace store {

// A file of a pool's storage is stored in pieces: objects DATA.00000000, DATA.00000001, ... of kPieceBytes
// each but the last, DATA being a random name the tree (store/pool_tree.h) points to. Pieces keep every
// object far below the cluster's object size limit and let several be written and read at once.
constexpr size_t kPieceBytes = 4 << 20;
// Pieces written or read ahead at once, per file.
constexpr size_t kPiecesInFlight = 4;

std::string pieceName(const std::string& data, uint64_t index);

// Deletes a file's pieces: `size` of them known, or, for a file whose writer stopped at an unknown point,
// up to the first run of kPiecesInFlight missing ones (no more can be missing in a row before a written one).
base::Status removePieces(const PoolConnection& connection, const std::string& data, const uint64_t* size);

// Writes a file's pieces, kPiecesInFlight at once; finish() waits for all of them and then calls `commit`
// with the file's size (which records the finished file in the tree). A sink dropped unfinished waits for
// its writes and leaves the pieces for whoever removes the file.
class PoolFileSink : public ByteSink {
public:
    using Commit = std::function<base::Status(uint64_t size)>;
    PoolFileSink(std::shared_ptr<PoolConnection> connection, std::string data, std::string name,
                 Commit commit);
    ~PoolFileSink() override;

    base::Status write(const void* data, size_t size) override;
    base::Status finish() override;

private:
    struct Piece {
        rados_completion_t done = nullptr;
        std::vector<char> bytes;
        uint64_t index = 0;
    };
    base::Status send();
    base::Status waitOldest();

    const std::shared_ptr<PoolConnection> connection_;
    const std::string data_;
    const std::string name_;  // for messages
    const Commit commit_;
    std::vector<char> current_;
    std::deque<Piece> flight_;
    std::vector<std::vector<char>> spare_;
    uint64_t size_ = 0;
    uint64_t sent_ = 0;  // pieces
    base::Status failed_;
};

// Reads a file's pieces in order, kPiecesInFlight ahead; a piece missing or of another size than the
// file's size implies is damage, reported with the file's name.
class PoolFileSource : public ArchiveSource {
public:
    PoolFileSource(std::shared_ptr<PoolConnection> connection, std::string data, std::string name,
                   uint64_t size);
    ~PoolFileSource() override;

    base::Status read(const void** data, size_t* size) override;

private:
    struct Piece {
        rados_completion_t done = nullptr;
        std::vector<char> bytes;
        uint64_t index = 0;
    };
    void askAhead();
    size_t expected(uint64_t index) const;

    const std::shared_ptr<PoolConnection> connection_;
    const std::string data_;
    const std::string name_;
    const uint64_t size_;
    const uint64_t pieces_;
    uint64_t asked_ = 0;
    std::deque<Piece> flight_;
    std::vector<char> current_;
};

}  // namespace store

#endif  // STORE_POOL_FILES_H_
