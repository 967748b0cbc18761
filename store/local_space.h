#ifndef STORE_LOCAL_SPACE_H_
#define STORE_LOCAL_SPACE_H_

#include <string>

#include "store/storage_layout.h"
#include "store/storage_space.h"

namespace store {

// A storage space in a local folder, held open: every access goes through the layout's link-refusing
// operations (store/storage_layout.h), and lock() is an flock(2) on the pending folder, which the kernel
// drops when its holder dies.
class LocalSpace : public StorageSpace {
public:
    explicit LocalSpace(StorageLayout layout) : layout_(std::move(layout)) {}

    const std::string& where() const override { return layout_.folder(); }
    std::string describe(const std::string& relative) const override { return layout_.path(relative); }
    bool inPlace() const override { return true; }
    base::Status checkedPath(const std::string& relative, std::string* path) const override {
        return layout_.checkedPath(relative, path);
    }

    // A symbolic link at the entry is refused, naming it, rather than counted: whatever is asked next of
    // it would be refused anyway.
    base::Status exists(const std::string& relative, bool* found) const override;
    base::Status makeFolder(const std::string& relative, bool* existed = nullptr) const override {
        return layout_.makeFolder(relative, existed);
    }
    base::Status list(const std::string& relative, std::vector<std::string>* names) const override {
        return layout_.list(relative, names);
    }
    base::Status rename(const std::string& from, const std::string& to,
                        bool* inTheWay = nullptr) const override {
        return layout_.rename(from, to, inTheWay);
    }
    base::Status remove(const std::string& relative) const override { return layout_.remove(relative); }
    base::Status sync(const std::string& relative) const override { return layout_.sync(relative); }
    base::Status create(const std::string& relative, std::unique_ptr<ByteSink>* sink) const override;
    base::Status read(const std::string& relative, std::unique_ptr<ArchiveSource>* source,
                      uint64_t* size = nullptr) const override;
    base::Status makeLockedFolder(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                                  bool* taken) const override;
    base::Status lock(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                      bool* locked) const override;

private:
    StorageLayout layout_;
};

}  // namespace store

#endif  // STORE_LOCAL_SPACE_H_
