/*
 * Turns a stored archive into tar entries with two threads joined by a bounded queue. The worker
 * reads the source, recognises the format from its first bytes and fills blocks with tar bytes;
 * libarchive, on the caller's thread, takes them through readCallback, which returns used ones for
 * refilling. One mutex guards the queue, the spare blocks and the end and stop flags, and one
 * condition variable wakes either side. A caller alternates next and readData; when the tar ends,
 * next drains the rest of the stream to learn the worker's outcome.
 */
#include "store/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace store {

using base::ErrorCode;

namespace {

const size_t kBlockSize = 1 << 20;
// Blocks between the worker and the reader: enough to even out the two sides, little memory.
const size_t kQueuedBlocks = 4;
const unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};

struct DctxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

ArchiveReader::ArchiveReader(std::unique_ptr<ArchiveSource> source, std::string name)
    : source_(std::move(source)), name_(std::move(name)) {}

ArchiveReader::~ArchiveReader() {
    {
        // Set under the mutex, so that a worker about to wait for room can't miss the wake-up. The
        // join must finish before the members go, since the worker uses them.
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (archive_ != nullptr) archive_read_free(archive_);
}

Status ArchiveReader::open(std::unique_ptr<ArchiveSource> source, const std::string& name,
                           std::unique_ptr<ArchiveReader>* reader) {
    std::unique_ptr<ArchiveReader> opened(new ArchiveReader(std::move(source), name));
    opened->archive_ = archive_read_new();
    if (opened->archive_ == nullptr)
        return Status::error(ErrorCode::kFailed, "can't read " + name + ": out of memory");
    archive_read_support_format_tar(opened->archive_);
    // Started before archive_read_open, which may call readCallback at once and would otherwise
    // wait forever for a block. The plain pointer stays valid when ownership moves to the caller;
    // on failure the destructor joins the thread.
    opened->worker_ = std::thread([raw = opened.get()] { raw->work(); });
    if (archive_read_open(opened->archive_, opened.get(), nullptr, &ArchiveReader::readCallback, nullptr) !=
        ARCHIVE_OK)
        return opened->archiveError("read");
    *reader = std::move(opened);
    return Status();
}

std::unique_ptr<ArchiveReader::Block> ArchiveReader::freeBlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A block is made only when none is spare, so at most six exist: four queued, one with
    // libarchive and one with the worker.
    if (spare_.empty()) {
        auto block = std::make_unique<Block>();
        block->bytes.reset(new char[kBlockSize]);
        return block;
    }
    std::unique_ptr<Block> block = std::move(spare_.back());
    spare_.pop_back();
    block->size = 0;
    return block;
}

bool ArchiveReader::push(std::unique_ptr<Block> block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || filled_.size() < kQueuedBlocks; });
    if (stopping_) return false;
    filled_.push_back(std::move(block));
    changed_.notify_all();
    return true;
}

void ArchiveReader::work() {
    // Runs without the mutex, which pump takes itself. Status and ended_ are then set under one
    // lock, so a reader that sees the end also sees the reason.
    Status status = pump();
    std::lock_guard<std::mutex> guard(mutex_);
    workerStatus_ = status;
    ended_ = true;
    changed_.notify_all();
}

// The worker's state between source reads.
struct ArchiveReader::Decoder {
    std::unique_ptr<ZSTD_DCtx, DctxFree> zstd;  // null for plain tar
    std::unique_ptr<Block> block;               // being filled
    size_t frameLeft = 0;  // ZSTD_decompressStream's hint: non-zero while a frame is unfinished
};

Status ArchiveReader::pump() {
    Decoder decoder;
    decoder.block = freeBlock();
    std::string head;  // the first bytes, until there are enough to recognise the format
    bool decided = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stopping_) return Status();
        }
        const void* data = nullptr;
        size_t size = 0;
        Status status = source_->read(&data, &size);
        if (!status.ok()) return status;
        bytesIn_.fetch_add(size, std::memory_order_relaxed);
        const bool end = size == 0;
        if (decided) {
            if (!end) status = feed(&decoder, static_cast<const char*>(data), size);
        } else {
            head.append(static_cast<const char*>(data), size);
            // A source may return very short reads: after 2 bytes the loop goes on, and 3 more
            // make 5, enough to compare and then feed together. An archive that ends below 4 bytes
            // is fed as plain tar.
            if (head.size() < sizeof kZstdMagic && !end) continue;
            decided = true;
            if (head.size() >= sizeof kZstdMagic &&
                std::memcmp(head.data(), kZstdMagic, sizeof kZstdMagic) == 0) {
                decoder.zstd.reset(ZSTD_createDCtx());
                if (decoder.zstd == nullptr)
                    return Status::error(ErrorCode::kFailed, "can't read " + name_ + ": out of memory");
            }
            if (!head.empty()) status = feed(&decoder, head.data(), head.size());
            head = std::string();
        }
        if (!status.ok()) return status;
        if (!end) continue;
        // Stays zero for plain tar, so a cut there is left to libarchive.
        if (decoder.frameLeft != 0)
            return Status::error(ErrorCode::kFailed, "can't read " + name_ + ": the archive is truncated");
        // Only blocks holding bytes are queued, because a 0 from readCallback means the end to
        // libarchive.
        if (decoder.block->size > 0) push(std::move(decoder.block));
        return Status();
    }
}

bool ArchiveReader::handOver(Decoder* decoder) {
    if (decoder->block->size < kBlockSize) return true;
    // On false the decoder has no block any more; feed then returns an ok status, and pump leaves
    // at its next look at stopping_, before touching the block again.
    if (!push(std::move(decoder->block))) return false;
    decoder->block = freeBlock();
    return true;
}

Status ArchiveReader::feed(Decoder* decoder, const char* bytes, size_t size) {
    if (decoder->zstd == nullptr) {
        // Plain tar: copied, since the source's bytes last only until its next read.
        while (size > 0) {
            Block* block = decoder->block.get();
            // With 1048000 bytes in the block and 1000 arriving, 576 fill it up, it is handed
            // over, and the remaining 424 start a fresh one.
            size_t n = std::min(size, kBlockSize - block->size);
            std::memcpy(block->bytes.get() + block->size, bytes, n);
            block->size += n;
            bytes += n;
            size -= n;
            if (!handOver(decoder)) return Status();
        }
        return Status();
    }
    ZSTD_inBuffer in = {bytes, size, 0};
    // Until the input is used up and the decoder holds no more output for it.
    for (;;) {
        Block* block = decoder->block.get();
        ZSTD_outBuffer out = {block->bytes.get(), kBlockSize, block->size};
        decoder->frameLeft = ZSTD_decompressStream(decoder->zstd.get(), &out, &in);
        if (ZSTD_isError(decoder->frameLeft)) {
            // Our frames carry a checksum of their contents: damage that still decodes shows there.
            const bool checksum = ZSTD_getErrorCode(decoder->frameLeft) == ZSTD_error_checksum_wrong;
            return Status::error(
                ErrorCode::kFailed,
                name_ + " is damaged: " +
                    (checksum ? std::string("its data does not match its checksum")
                              : std::string("zstd: ") + ZSTD_getErrorName(decoder->frameLeft)));
        }
        // Noted before the block is handed over. A full block may mean the decoder kept back
        // output that did not fit, so the loop then runs again even with no input left.
        const bool filled = out.pos == out.size;
        block->size = out.pos;
        if (!handOver(decoder)) return Status();
        if (in.pos == in.size && !filled) return Status();
    }
}

ssize_t ArchiveReader::readCallback(struct archive* archive, void* self, const void** buffer) {
    ArchiveReader* reader = static_cast<ArchiveReader*>(self);
    std::unique_lock<std::mutex> lock(reader->mutex_);
    // Asking for more means libarchive is done with the previous block, so only now may the worker
    // overwrite it.
    if (reader->current_ != nullptr) reader->spare_.push_back(std::move(reader->current_));
    reader->changed_.wait(lock, [reader] { return !reader->filled_.empty() || reader->ended_; });
    // Queued blocks go out before the worker's error is reported here, so data decoded ahead of
    // the damage still reaches libarchive.
    if (reader->filled_.empty()) {
        if (reader->workerStatus_.ok()) return 0;
        archive_set_error(archive, EIO, "%s", reader->workerStatus_.message().c_str());
        return -1;
    }
    reader->current_ = std::move(reader->filled_.front());
    reader->filled_.pop_front();
    reader->changed_.notify_all();
    *buffer = reader->current_->bytes.get();
    return static_cast<ssize_t>(reader->current_->size);
}

Status ArchiveReader::archiveError(const std::string& what) {
    {
        // The source's own error says more than libarchive's copy of it.
        std::lock_guard<std::mutex> guard(mutex_);
        if (!workerStatus_.ok()) return workerStatus_;
    }
    const char* text = archive_error_string(archive_);
    return Status::error(ErrorCode::kFailed, "can't " + what + " " + name_ + ": " +
                                                 (text != nullptr ? text : "the archive is damaged"));
}

Status ArchiveReader::next(struct archive_entry** entry, bool* found) {
    int rc = archive_read_next_header(archive_, entry);
    *found = rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
    if (*found) return Status();
    return rc == ARCHIVE_EOF ? drain() : archiveError("read");
}

Status ArchiveReader::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The worker may be waiting for room, so emptying the queue and waking it lets it reach
        // the end of the source. ended_ is tested with the same lock still held, so no last block
        // is left over.
        while (!filled_.empty()) {
            spare_.push_back(std::move(filled_.front()));
            filled_.pop_front();
        }
        changed_.notify_all();
        if (ended_) return workerStatus_;
        changed_.wait(lock, [this] { return !filled_.empty() || ended_; });
    }
}

Status ArchiveReader::readData(const void** data, size_t* size, int64_t* offset, bool* end) {
    la_int64_t at = 0;
    int rc = archive_read_data_block(archive_, data, size, &at);
    *offset = at;
    *end = rc == ARCHIVE_EOF;
    // A warning still comes with usable data and counts as success.
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN || rc == ARCHIVE_EOF) return Status();
    return archiveError("read");
}

}  // namespace store
