/*
 * Checks that FileSink writes a series of pieces into a file only its owner can read or write,
 * replacing what was there, and that its errors name the file.
 */
#include "store/file_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/file_util.h"
#include "temp_folder.h"

namespace store {
namespace {

TEST(FileSink, ReplacesTheFileWithWhatWasWrittenPrivately) {
    TempFolder folder;
    const std::string path = folder / "archive";
    // The old file is readable by others (0644); the new one must end with 0600 and not inherit
    // that mode.
    ASSERT_TRUE(base::writeFileAtomically(path, "old contents that are longer", 0644).ok());
    std::unique_ptr<FileSink> sink;
    ASSERT_TRUE(FileSink::create(path, &sink).ok());
    std::string big(3 << 20, 'x');
    ASSERT_TRUE(sink->write("head:", 5).ok());
    ASSERT_TRUE(sink->write(big.data(), big.size()).ok());
    ASSERT_TRUE(sink->finish().ok());
    // After finish() the sink takes no more data.
    EXPECT_FALSE(sink->write("more", 4).ok());

    std::string contents;
    ASSERT_TRUE(base::readFile(path, &contents).ok());
    EXPECT_EQ(contents, "head:" + big);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileSink, NamesItsFileInErrors) {
    std::unique_ptr<FileSink> sink;
    base::Status status = FileSink::create("/nonexistent/folder/archive", &sink);
    EXPECT_EQ(status.message(), "can't create /nonexistent/folder/archive: No such file or directory");

    // /dev/full can be opened, but writing to it fails with ENOSPC. This constructor takes an open
    // descriptor, so the second argument supplies the name for the message.
    FileSink full(base::UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)), "the archive");
    status = full.write("x", 1);
    EXPECT_EQ(status.message(), "can't write the archive: No space left on device");
}

}  // namespace
}  // namespace store
