#ifndef STORE_ARCHIVE_READER_H_
#define STORE_ARCHIVE_READER_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "store/archive_source.h"
#include "store/utf8_locale.h"

struct archive;
struct archive_entry;

namespace store {

// Reads the tar entries of an archive from an ArchiveSource. A worker thread reads the source and
// decompresses it (zstd is recognised by its magic number; anything else is taken as plain tar) while the
// caller unpacks, as `zstd -d | tar -x` would run in two processes. Errors of the source, a truncated or
// damaged stream and malformed tar all come back as a status naming the archive, never as a crash. Used by
// the thread that opened it (besides its own worker), whose locale it sets (store/utf8_locale.h).
class ArchiveReader {
public:
    // `name` stands for the archive in messages ("the archive of backup X").
    static Status open(std::unique_ptr<ArchiveSource> source, const std::string& name,
                       std::unique_ptr<ArchiveReader>* reader);
    // Stops the worker, waiting for a source read in progress.
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // The next entry's header, valid until the next call; `found` turns false at the end of the archive, once
    // the whole stream has been read and checked (a zstd frame's checksum comes after the tar's end).
    Status next(struct archive_entry** entry, bool* found);
    // The next block of the current entry's data: `offset` where it goes in the file (a sparse file's blocks
    // skip its holes); `end` true, with no data, after the last.
    Status readData(const void** data, size_t* size, int64_t* offset, bool* end);

    // Bytes taken from the source so far, as stored; readable from any thread.
    uint64_t bytesIn() const { return bytesIn_.load(std::memory_order_relaxed); }

private:
    // Left uninitialised: a small archive fills a little of it, and zeroing the rest would cost more than
    // reading the archive.
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };

    struct Decoder;

    ArchiveReader(std::unique_ptr<ArchiveSource> source, std::string name);
    void work();
    Status pump();
    // Decompresses (or copies) source bytes into blocks for the reader.
    Status feed(Decoder* decoder, const char* bytes, size_t size);
    // Hands the decoder's block to the reader once it is full; false once the reader stopped.
    bool handOver(Decoder* decoder);
    // Waits for room and hands a filled block to the reader; false once the reader stopped.
    bool push(std::unique_ptr<Block> block);
    // Reads the stream past the tar's end, to its end, and gives the worker's outcome.
    Status drain();
    std::unique_ptr<Block> freeBlock();
    Status archiveError(const std::string& what);
    static ssize_t readCallback(struct archive* archive, void* self, const void** buffer);

    Utf8ThreadLocale locale_;  // outlives the archive handle
    std::unique_ptr<ArchiveSource> source_;
    const std::string name_;
    std::atomic<uint64_t> bytesIn_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Block>> filled_;
    std::vector<std::unique_ptr<Block>> spare_;
    bool ended_ = false;     // the worker pushed its last block
    bool stopping_ = false;  // the reader is going
    Status workerStatus_;    // why the worker ended early

    std::unique_ptr<Block> current_;  // the block libarchive reads from
    struct archive* archive_ = nullptr;
    std::thread worker_;
};

}  // namespace store

#endif  // STORE_ARCHIVE_READER_H_
