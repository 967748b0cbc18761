#ifndef FUZZ_SCRATCH_FOLDER_H_
#define FUZZ_SCRATCH_FOLDER_H_

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A fuzz target's own folder for the files it makes from each input, in memory where the machine has
// /dev/shm. It sits alone inside a fence folder, so that a write that escapes it (through "..", a symlink)
// shows as a stray entry of the fence. Removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/kr_fuzz_XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
        fence_ = pattern;
        path_ = fence_ + "/scratch";
        std::filesystem::create_directory(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(fence_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Empties the folder; aborts (a finding) when anything appeared beside it in the fence.
    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(fence_)) {
            if (entry.path() != path_) {
                std::fprintf(stderr, "write outside the scratch folder: %s\n", entry.path().c_str());
                std::abort();
            }
        }
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }

private:
    std::string fence_;
    std::string path_;
};

#endif  // FUZZ_SCRATCH_FOLDER_H_
