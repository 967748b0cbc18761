/*
 * Gives a test a folder of its own and turns names into paths inside it.
 */
#ifndef TESTS_UNIT_TEMP_FOLDER_H_
#define TESTS_UNIT_TEMP_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the X's in place, so it needs a writable array, and the path is copied
        // after the call.
        char pattern[] = "/tmp/kr_unit_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("can't create a temporary folder");
        path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code reports a failure without throwing from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

#endif  // TESTS_UNIT_TEMP_FOLDER_H_
