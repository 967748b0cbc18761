#include "store/metadata_warmer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace store {
namespace {

size_t openDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) (void)entry, ++count;
    return count;
}

// A warmer reads on its own and reports nothing: what can go wrong is that it won't stop when dropped (a
// hang here), or that it leaves descriptors open (under the sanitizers: a race or a leak).
TEST(MetadataWarmerTest, StopsWhenDroppedAndLeavesNothingOpen) {
    char pattern[] = "/tmp/warmer_testXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    for (int i = 0; i < 50; ++i) {
        std::filesystem::create_directories(root / ("d" + std::to_string(i)) / "sub");
        std::ofstream(root / ("d" + std::to_string(i)) / "sub" / "f") << i;
    }
    std::filesystem::create_directory_symlink("/", root / "d0" / "to-root");
    std::filesystem::create_directory_symlink("..", root / "d1" / "loop");
    std::filesystem::create_directory_symlink(root, root / "d2" / "sub" / "back");
    struct stat st;
    ASSERT_EQ(::stat(pattern, &st), 0);
    const size_t before = openDescriptors();

    { MetadataWarmer dropped(root.string(), st.st_dev); }
    {
        MetadataWarmer warmer(root.string(), st.st_dev);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    { MetadataWarmer missing((root / "missing").string(), st.st_dev); }
    EXPECT_EQ(openDescriptors(), before);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace store
