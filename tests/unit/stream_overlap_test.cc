/*
 * Checks that a sink writing behind its caller and a source reading ahead of its caller pass bytes
 * on unchanged, report the errors of the stream they wrap, and can be dropped before the end.
 * Bytes made by pattern() go through the sink into a string and come back through the source, and
 * each result is compared with the original. The wrappers own the inner stream, so a test that
 * inspects the inner sink afterwards keeps a raw pointer, usable only while the wrapper lives.
 */
#include "store/stream_overlap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace store {
namespace {

using base::ErrorCode;
using base::Status;

// Keeps what it is given; fails every write once it holds `failAfter` bytes.
class CollectingSink : public ByteSink {
public:
    explicit CollectingSink(std::string* bytes, size_t failAfter = SIZE_MAX)
        : bytes_(bytes), failAfter_(failAfter) {}
    Status write(const void* data, size_t size) override {
        // The limit is tested before the append, so the write that reaches it still succeeds
        // whole: with a limit of 2 MiB and blocks of 1 MiB, two writes pass and the third fails.
        if (bytes_->size() >= failAfter_) return Status::error(ErrorCode::kFailed, "the share is full");
        bytes_->append(static_cast<const char*>(data), size);
        return Status();
    }
    Status finish() override {
        finished = true;
        return Status();
    }
    bool finished = false;

private:
    std::string* bytes_;
    size_t failAfter_;
};

// Hands out `bytes` in pieces of `piece`, then fails when `failAtEnd`.
class PieceSource : public ArchiveSource {
public:
    PieceSource(std::string bytes, size_t piece, bool failAtEnd)
        : bytes_(std::move(bytes)), piece_(piece), failAtEnd_(failAtEnd) {}
    Status read(const void** data, size_t* size) override {
        // Without failAtEnd_ a read at the end succeeds with size 0, which the loops below take as
        // the end.
        if (at_ == bytes_.size() && failAtEnd_)
            return Status::error(ErrorCode::kFailed, "the server went away");
        *data = bytes_.data() + at_;
        *size = std::min(piece_, bytes_.size() - at_);
        at_ += *size;
        return Status();
    }

private:
    std::string bytes_;
    size_t piece_;
    bool failAtEnd_;
    size_t at_ = 0;
};

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    // The product alone repeats every 256 bytes; the quotient shifts it, so misplaced blocks show.
    // Byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 modulo 256.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
    return bytes;
}

TEST(StreamOverlapTest, BytesArriveWholeAndInOrderWhateverTheWriteSizes) {
    for (size_t total : {size_t{0}, size_t{1}, size_t{(1 << 20) + 3}, size_t{9 << 20}}) {
        for (size_t piece : {size_t{1000}, size_t{1 << 20}, size_t{3 << 20}}) {
            const std::string bytes = pattern(total);
            std::string written;
            auto* collecting = new CollectingSink(&written);
            WriteBehindSink sink((std::unique_ptr<ByteSink>(collecting)));
            for (size_t at = 0; at < total; at += piece)
                ASSERT_TRUE(sink.write(bytes.data() + at, std::min(piece, total - at)).ok());
            ASSERT_TRUE(sink.finish().ok());
            EXPECT_TRUE(collecting->finished);
            // Compared as a bool, so a mismatch prints the sizes and not megabytes of data.
            EXPECT_TRUE(written == bytes) << total << " in pieces of " << piece;

            std::string read;
            ReadAheadSource source(std::make_unique<PieceSource>(bytes, piece, false));
            for (;;) {
                const void* data;
                size_t size;
                ASSERT_TRUE(source.read(&data, &size).ok());
                if (size == 0) break;
                read.append(static_cast<const char*>(data), size);
            }
            EXPECT_TRUE(read == bytes) << total << " in pieces of " << piece;
        }
    }
}

TEST(StreamOverlapTest, AnErrorOnTheWayIsNeverLost) {
    // The sink fails after 2 MiB: a later write or the finish says so, and the sink is never finished.
    std::string written;
    auto* collecting = new CollectingSink(&written, 2 << 20);
    WriteBehindSink sink((std::unique_ptr<ByteSink>(collecting)));
    const std::string block = pattern(1 << 20);
    Status status;
    // Sixteen blocks are offered to a sink that takes two, and the loop stops at the first error,
    // so whichever call reports it, its status is the one kept.
    for (int i = 0; i < 16 && status.ok(); ++i) status = sink.write(block.data(), block.size());
    if (status.ok()) status = sink.finish();
    EXPECT_EQ(status.message(), "the share is full");
    EXPECT_FALSE(collecting->finished);

    // The source fails after its bytes: the reader gets them all, then the error, not an end.
    const std::string bytes = pattern(5 << 20);
    ReadAheadSource source(std::make_unique<PieceSource>(bytes, 1 << 20, true));
    std::string read;
    for (;;) {
        const void* data;
        size_t size;
        status = source.read(&data, &size);
        // The status is tested first, because a failed read leaves `size` unset.
        if (!status.ok() || size == 0) break;
        read.append(static_cast<const char*>(data), size);
    }
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(status.message(), "the server went away");

    // Dropped unfinished, at any point: no hang, nothing written past the drop matters.
    for (int writes : {0, 1, 7}) {
        // Declared before the sink, which writes through a pointer to it, so that it is destroyed
        // after it.
        std::string kept;
        WriteBehindSink dropped(std::make_unique<CollectingSink>(&kept));
        for (int i = 0; i < writes; ++i) ASSERT_TRUE(dropped.write(block.data(), block.size()).ok());
    }
    ReadAheadSource unread(std::make_unique<PieceSource>(bytes, 1000, false));
}

}  // namespace
}  // namespace store
