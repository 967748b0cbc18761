#ifndef STORE_FILE_SINK_H_
#define STORE_FILE_SINK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "store/tree_archiver.h"

namespace store {

// A ByteSink into a file; finish() syncs and closes it. Written data is handed to the disk as it comes, so
// that the final sync has little left to wait for. Used by one thread.
class FileSink : public ByteSink {
public:
    // Creates the file (mode 0600), replacing one that exists.
    static Status create(const std::string& path, std::unique_ptr<FileSink>* sink);
    // Writes to an open descriptor; `name` stands for it in messages.
    FileSink(base::UniqueFd fd, std::string name);

    Status write(const void* data, size_t size) override;
    Status finish() override;

private:
    base::UniqueFd fd_;
    std::string name_;
    uint64_t written_ = 0;
    uint64_t flushed_ = 0;  // bytes whose writeback has started
};

}  // namespace store

#endif  // STORE_FILE_SINK_H_
