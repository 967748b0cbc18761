#ifndef FUZZ_MEMORY_ARCHIVE_H_
#define FUZZ_MEMORY_ARCHIVE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "store/archive_source.h"
#include "store/tree_archiver.h"

// Archive bytes held in memory, handed out in pieces of a few KiB as a file or the network would.
class MemoryArchiveSource : public store::ArchiveSource {
public:
    explicit MemoryArchiveSource(std::string bytes) : bytes_(std::move(bytes)) {}
    store::Status read(const void** data, size_t* size) override {
        *size = std::min<size_t>(kPiece, bytes_.size() - offset_);
        *data = bytes_.data() + offset_;
        offset_ += *size;
        return store::Status();
    }

private:
    static constexpr size_t kPiece = 4096;
    std::string bytes_;
    size_t offset_ = 0;
};

// Opens the same bytes for every backup of a chain.
class MemoryArchiveOpener : public store::ArchiveOpener {
public:
    explicit MemoryArchiveOpener(std::string bytes) : bytes_(std::move(bytes)) {}
    store::Status open(const store::BackupRecord&, std::unique_ptr<store::ArchiveSource>* source) override {
        *source = std::make_unique<MemoryArchiveSource>(bytes_);
        return store::Status();
    }

private:
    std::string bytes_;
};

// Takes no notice of progress and never cancels.
class QuietObserver : public store::ArchiveObserver {
public:
    void progress(int, const std::string&) override {}
    void warning(const std::string&) override {}
    bool cancelled() override { return false; }
};

#endif  // FUZZ_MEMORY_ARCHIVE_H_
