#ifndef STORE_TAR_WRITER_H_
#define STORE_TAR_WRITER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/tree_archiver.h"
#include "store/utf8_locale.h"
#include "store/zstd_sink.h"

struct archive;
struct archive_entry;
struct archive_entry_linkresolver;

namespace store {

// Where a sparse file holds data; the rest of it is a hole.
struct DataRegion {
    int64_t offset;
    int64_t length;
};

// An entry on its way into the archive, between readMetadata() and its data.
struct TarEntry {
    std::string symlink;   // a symlink's target
    std::string hardlink;  // written as a hard link to this earlier entry: no data follows
    bool hasData = false;  // writeData() must follow with exactly `size` bytes
    int64_t size = 0;
    std::vector<DataRegion> regions;  // a sparse file's data, in order; empty when the file is not sparse
};

// Writes a POSIX (pax) tar stream into a ByteSink, zstd-compressed unless the level is 0 (one frame that
// carries its checksum, store/zstd_sink.h), so that GNU tar reads it. Entries keep numeric owners (no names),
// modes, times with nanoseconds, extended attributes and ACLs; the second and later paths of a file with
// several links become hard links; the holes of a sparse file take no room. Bound to the thread that opened
// it: while it lives, that thread's locale is C with UTF-8 characters, so that names are stored as UTF-8
// where they are valid UTF-8, and as bytes otherwise.
class TarWriter {
public:
    // `compression`: 0 none, 1 to 3 faster to stronger zstd levels; `threads` compression workers.
    static base::Status open(int compression, int threads, ByteSink* sink,
                             std::unique_ptr<TarWriter>* writer);
    // Unclosed: abandons the stream without flushing it.
    ~TarWriter();
    TarWriter(const TarWriter&) = delete;
    TarWriter& operator=(const TarWriter&) = delete;

    // Reads the metadata of the entry at tree path `path` (from `fd`, open on a file or folder, else -1; and
    // from `sourcePath` for what needs a path). Nothing is written yet: an error here concerns the entry only
    // (ErrorCode::kNotFound when it vanished).
    base::Status readMetadata(const std::string& path, const std::string& sourcePath, int fd,
                              const struct stat& st, TarEntry* entry);
    // Writes the header of the entry last read. An error here, in writeData() or in close() breaks the
    // stream.
    base::Status writeHeader(TarEntry* entry);
    base::Status writeData(const void* data, size_t size);
    // Ends the archive and hands every byte to the sink (the sink is not finished).
    base::Status close();

    // Bytes given to the sink so far.
    uint64_t bytesOut() const { return compressor_ != nullptr ? compressor_->bytesOut() : bytesOut_; }

private:
    TarWriter(ByteSink* sink, std::unique_ptr<Utf8ThreadLocale> locale);
    base::Status streamError() const;
    static ssize_t writeCallback(struct archive* archive, void* self, const void* buffer, size_t length);

    std::unique_ptr<ZstdSink> compressor_;      // between libarchive's tar and the sink; null for plain tar
    ByteSink* out_;                             // where libarchive's bytes go: the compressor, else the sink
    std::unique_ptr<Utf8ThreadLocale> locale_;  // outlives the handles below
    struct archive* archive_ = nullptr;
    struct archive* disk_ = nullptr;
    struct archive_entry* entry_ = nullptr;
    struct archive_entry_linkresolver* links_ = nullptr;
    base::Status sinkStatus_;
    uint64_t bytesOut_ = 0;   // of plain tar
    bool open_ = false;       // opened and not closed yet
    bool abandoned_ = false;  // being destroyed unclosed: output is dropped
};

}  // namespace store

#endif  // STORE_TAR_WRITER_H_
