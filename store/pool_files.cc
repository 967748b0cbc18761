/*
 * Stores a file as a row of fixed-size objects in a Ceph pool and reads it back, with several
 * requests under way at once. On the way in, write() fills a buffer, send() starts its write and
 * queues it, and waitOldest() collects results from the front; finish() drains the queue before it
 * commits the size. On the way out, askAhead() queues reads and read() hands them over in order.
 * The queues have no lock, so a sink or source serves one thread at a time.
 */
#include "store/pool_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// Rounds up: 0 bytes make 0 pieces, 4194304 make 1 and 4194305 make 2.
uint64_t piecesOf(uint64_t size) { return (size + kPieceBytes - 1) / kPieceBytes; }

// Waits for an asynchronous request and releases it; its result.
int settle(rados_completion_t* done) {
    rados_aio_wait_for_complete(*done);
    int rc = rados_aio_get_return_value(*done);
    rados_aio_release(*done);
    *done = nullptr;
    return rc;
}

}  // namespace

std::string pieceName(const std::string& data, uint64_t index) {
    // Room for the dot, the 16 hex digits of the largest index and the closing zero. Eight digits
    // are a minimum: index 255 gives ".000000ff".
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08llx", static_cast<unsigned long long>(index));
    return data + suffix;
}

Status removePieces(const PoolConnection& connection, const std::string& data, const uint64_t* size) {
    const uint64_t known = size != nullptr ? piecesOf(*size) : 0;
    size_t missing = 0;
    for (uint64_t index = 0; size != nullptr ? index < known : missing < kPiecesInFlight; ++index) {
        int rc = rados_remove(connection.io(), pieceName(data, index).c_str());
        // With a known size a missing piece is passed over, so a removal that stopped half-way can
        // be run again.
        if (rc == -ENOENT) {
            ++missing;
            continue;
        }
        missing = 0;
        if (rc < 0) return connection.failure("can't delete " + pieceName(data, index), rc);
    }
    return Status();
}

PoolFileSink::PoolFileSink(std::shared_ptr<PoolConnection> connection, std::string data, std::string name,
                           Commit commit)
    : connection_(std::move(connection)),
      data_(std::move(data)),
      name_(std::move(name)),
      commit_(std::move(commit)) {
    current_.reserve(kPieceBytes);
}

PoolFileSink::~PoolFileSink() {
    // These requests are still under way, so each is waited for and its completion released before
    // the buffers go.
    for (Piece& piece : flight_) settle(&piece.done);
}

Status PoolFileSink::write(const void* data, size_t size) {
    // The first failure sticks: later calls return it and nothing more is sent, so commit_ is not
    // reached for a file with a gap.
    if (!failed_.ok()) return failed_;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // With 4194300 bytes held and 10 coming in, 4 are taken, the full piece is sent and the
        // other 6 start the next.
        const size_t take = std::min(size, kPieceBytes - current_.size());
        current_.insert(current_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        size_ += take;
        if (current_.size() == kPieceBytes) {
            failed_ = send();
            if (!failed_.ok()) return failed_;
        }
    }
    return Status();
}

Status PoolFileSink::send() {
    // Piece 4 leaves only after piece 0 has settled, which holds the gaps a stopped writer leaves
    // to three pieces in a row.
    while (flight_.size() >= kPiecesInFlight) {
        Status status = waitOldest();
        if (!status.ok()) return status;
    }
    Piece piece;
    piece.index = sent_++;
    piece.bytes.swap(current_);
    // Buffers of settled pieces come round again, which saves allocating 4 MiB for each piece.
    if (!spare_.empty()) {
        current_.swap(spare_.back());
        spare_.pop_back();
    }
    current_.clear();
    current_.reserve(kPieceBytes);
    rados_aio_create_completion2(nullptr, nullptr, &piece.done);
    const std::string object = pieceName(data_, piece.index);
    int rc = rados_aio_write_full(connection_->io(), object.c_str(), piece.done, piece.bytes.data(),
                                  piece.bytes.size());
    if (rc < 0) {
        // The piece does not reach flight_, so its completion has to be released here.
        rados_aio_release(piece.done);
        return connection_->failure("can't write " + name_, rc);
    }
    flight_.push_back(std::move(piece));
    return Status();
}

Status PoolFileSink::waitOldest() {
    Piece& piece = flight_.front();
    int rc = settle(&piece.done);
    spare_.push_back(std::move(piece.bytes));
    flight_.pop_front();
    return rc < 0 ? connection_->failure("can't write " + name_, rc) : Status();
}

Status PoolFileSink::finish() {
    if (!failed_.ok()) return failed_;
    // An empty file has no piece; a last piece that is not full is sent as it is.
    if (!current_.empty()) failed_ = send();
    while (failed_.ok() && !flight_.empty()) failed_ = waitOldest();
    if (!failed_.ok()) return failed_;
    failed_ = commit_(size_);
    return failed_;
}

PoolFileSource::PoolFileSource(std::shared_ptr<PoolConnection> connection, std::string data, std::string name,
                               uint64_t size)
    : connection_(std::move(connection)),
      data_(std::move(data)),
      name_(std::move(name)),
      size_(size),
      pieces_(piecesOf(size)) {}

PoolFileSource::~PoolFileSource() {
    for (Piece& piece : flight_) settle(&piece.done);
}

size_t PoolFileSource::expected(uint64_t index) const {
    // For 10 MiB there are 3 pieces: 0 and 1 hold 4 MiB each, and 2 holds the 2 MiB left after 8.
    return index + 1 < pieces_ ? kPieceBytes : static_cast<size_t>(size_ - index * kPieceBytes);
}

void PoolFileSource::askAhead() {
    while (asked_ < pieces_ && flight_.size() < kPiecesInFlight) {
        Piece piece;
        piece.index = asked_++;
        piece.bytes.resize(kPieceBytes + 1);  // one more, so that a piece longer than expected shows
        rados_aio_create_completion2(nullptr, nullptr, &piece.done);
        const std::string object = pieceName(data_, piece.index);
        int rc = rados_aio_read(connection_->io(), object.c_str(), piece.done, piece.bytes.data(),
                                piece.bytes.size(), 0);
        if (rc < 0) {
            // Reported when this piece's turn comes.
            rados_aio_release(piece.done);
            piece.done = nullptr;
            piece.bytes.clear();
            piece.bytes.shrink_to_fit();
        }
        // Moving the vector leaves its heap block in place, so the address librados is reading
        // into stays right.
        flight_.push_back(std::move(piece));
    }
}

Status PoolFileSource::read(const void** data, size_t* size) {
    askAhead();
    if (flight_.empty()) {
        *data = nullptr;
        *size = 0;
        return Status();
    }
    Piece piece = std::move(flight_.front());
    flight_.pop_front();
    int rc = piece.done != nullptr ? settle(&piece.done) : -EIO;
    // failure() would report kNotFound, but the file itself is known: a lost piece is damage.
    if (rc == -ENOENT)
        return Status::error(ErrorCode::kFailed, "the data of " + name_ + " is damaged: piece " +
                                                     std::to_string(piece.index) + " is missing");
    if (rc < 0) return connection_->failure("can't read " + name_, rc);
    if (static_cast<size_t>(rc) != expected(piece.index))
        return Status::error(ErrorCode::kFailed, "the data of " + name_ + " is damaged: piece " +
                                                     std::to_string(piece.index) + " holds " +
                                                     std::to_string(rc) + " bytes instead of " +
                                                     std::to_string(expected(piece.index)));
    piece.bytes.resize(static_cast<size_t>(rc));
    // The caller's pointer aims into current_, so the bytes last until the next read() swaps in
    // another piece.
    current_.swap(piece.bytes);
    askAhead();
    *data = current_.data();
    *size = current_.size();
    return Status();
}

}  // namespace store
