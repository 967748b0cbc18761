#include "store/tar_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/xattr.h>

#include <string>
#include <utility>

#include "store/folder_chain.h"
#include "store/tree_path.h"
#include "store/utf8_locale.h"

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// Fast zstd levels only: the backup must keep up with reading the disk.
const int kZstdLevels[] = {0, 1, 3, 9};
const int kBytesPerBlock = 1 << 20;

// Whether the stat alone says all there is to archive about an open file or folder: one with no extended
// attributes (so no ACLs either) and, a file, with no fewer blocks than its size needs (GNU tar's test for a
// sparse file). libarchive would learn the same from a dozen calls per entry: ACLs, attributes, holes.
bool statSaysAll(int fd, const struct stat& st) {
    if (fd < 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
    if (S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_blocks) * 512 < static_cast<int64_t>(st.st_size))
        return false;
    return ::flistxattr(fd, nullptr, 0) == 0;
}

}  // namespace

TarWriter::TarWriter(ByteSink* sink, std::unique_ptr<Utf8ThreadLocale> locale)
    : out_(sink), locale_(std::move(locale)) {}

TarWriter::~TarWriter() {
    if (open_) {
        // Abandoned: failing skips padding out the entry in progress, and nothing more reaches the sink. The
        // close must still come: some libarchive versions free the output buffer only there, not in free.
        abandoned_ = true;
        archive_write_fail(archive_);
        archive_write_close(archive_);
    }
    if (archive_ != nullptr) archive_write_free(archive_);
    if (disk_ != nullptr) archive_read_free(disk_);
    if (entry_ != nullptr) archive_entry_free(entry_);
    if (links_ != nullptr) archive_entry_linkresolver_free(links_);
}

ssize_t TarWriter::writeCallback(struct archive*, void* self, const void* buffer, size_t length) {
    TarWriter* writer = static_cast<TarWriter*>(self);
    if (writer->abandoned_) return static_cast<ssize_t>(length);
    Status status = writer->out_->write(buffer, length);
    if (!status.ok()) {
        writer->sinkStatus_ = status;
        return -1;
    }
    writer->bytesOut_ += length;
    return static_cast<ssize_t>(length);
}

Status TarWriter::streamError() const {
    if (!sinkStatus_.ok()) return sinkStatus_;
    const char* text = archive_error_string(archive_);
    return Status::error(ErrorCode::kFailed, std::string("can't write the archive: ") +
                                                 (text != nullptr ? text : "unknown error"));
}

Status TarWriter::open(int compression, int threads, ByteSink* sink, std::unique_ptr<TarWriter>* writer) {
    if (compression < 0 || compression > 3)
        return Status::error(ErrorCode::kInvalidArgument,
                             "unknown compression level " + std::to_string(compression));
    std::unique_ptr<TarWriter> opened(new TarWriter(sink, std::make_unique<Utf8ThreadLocale>()));
    opened->archive_ = archive_write_new();
    opened->disk_ = archive_read_disk_new();
    opened->entry_ = archive_entry_new();
    opened->links_ = archive_entry_linkresolver_new();
    if (opened->archive_ == nullptr || opened->disk_ == nullptr || opened->entry_ == nullptr ||
        opened->links_ == nullptr)
        return Status::error(ErrorCode::kFailed, "can't start the archive: out of memory");
    struct archive* a = opened->archive_;
    // File flags would need a keyword GNU tar does not know; reading them costs an ioctl per file anyway.
    bool ok = archive_read_disk_set_behavior(opened->disk_, ARCHIVE_READDISK_NO_FFLAGS) == ARCHIVE_OK &&
              archive_read_disk_set_symlink_physical(opened->disk_) == ARCHIVE_OK &&
              archive_write_set_format_pax(a) == ARCHIVE_OK &&
              // Extended attributes in the one form GNU tar reads, not twice.
              archive_write_set_format_option(a, "pax", "xattrheader", "SCHILY") == ARCHIVE_OK;
    // Plain tar, with no padding after its last byte (the tar's own end is enough), in large writes.
    ok = ok && archive_write_set_bytes_per_block(a, kBytesPerBlock) == ARCHIVE_OK &&
         archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK;
    if (!ok) return opened->streamError();
    if (compression > 0) {
        Status status = ZstdSink::open(kZstdLevels[compression], threads, sink, &opened->compressor_);
        if (!status.ok()) return status;
        opened->out_ = opened->compressor_.get();
    }
    archive_entry_linkresolver_set_strategy(opened->links_, archive_format(a));
    if (archive_write_open2(a, opened.get(), nullptr, &TarWriter::writeCallback, nullptr, nullptr) !=
        ARCHIVE_OK)
        return opened->streamError();
    opened->open_ = true;
    *writer = std::move(opened);
    return Status();
}

Status TarWriter::readMetadata(const std::string& path, const std::string& sourcePath, int fd,
                               const struct stat& st, TarEntry* entry) {
    archive_entry_clear(entry_);
    archive_entry_copy_pathname(entry_, path.c_str());
    archive_entry_copy_sourcepath(entry_, sourcePath.c_str());
    if (statSaysAll(fd, st)) {
        archive_entry_copy_stat(entry_, &st);
    } else if (archive_read_disk_entry_from_file(disk_, entry_, fd, &st) != ARCHIVE_OK) {
        int error = archive_errno(disk_);
        const char* text = archive_error_string(disk_);
        return Status::error(vanishedError(error) ? ErrorCode::kNotFound : ErrorCode::kFailed,
                             "can't read the metadata of " + containerPath(path) + ": " +
                                 (text != nullptr ? text : "unknown error"));
    }
    const char* symlink = archive_entry_symlink(entry_);
    entry->symlink = symlink != nullptr ? symlink : "";
    entry->hardlink.clear();
    entry->regions.clear();
    entry->size = archive_entry_size(entry_);
    entry->hasData = false;
    return Status();
}

Status TarWriter::writeHeader(TarEntry* entry) {
    struct archive_entry* linked = entry_;
    struct archive_entry* spare = nullptr;
    // With a tar format the resolver never holds an entry back: it marks later paths of a file as hard links.
    archive_entry_linkify(links_, &linked, &spare);
    const char* hardlink = archive_entry_hardlink(entry_);
    if (hardlink != nullptr) {
        entry->hardlink = hardlink;
        archive_entry_sparse_clear(entry_);
    }
    entry->size = archive_entry_size(entry_);
    entry->hasData = archive_entry_filetype(entry_) == AE_IFREG && hardlink == nullptr && entry->size > 0;
    if (entry->hasData && archive_entry_sparse_reset(entry_) > 0) {
        la_int64_t offset, length;
        while (archive_entry_sparse_next(entry_, &offset, &length) == ARCHIVE_OK)
            entry->regions.push_back(DataRegion{offset, length});
    }
    // A warning is a name that isn't valid UTF-8: stored as bytes, which is right.
    if (archive_write_header(archive_, entry_) < ARCHIVE_WARN) return streamError();
    return Status();
}

Status TarWriter::writeData(const void* data, size_t size) {
    if (archive_write_data(archive_, data, size) < 0) return streamError();
    return Status();
}

Status TarWriter::close() {
    int rc = archive_write_close(archive_);
    open_ = false;
    if (rc != ARCHIVE_OK) return streamError();
    return compressor_ != nullptr ? compressor_->finish() : Status();
}

}  // namespace store
