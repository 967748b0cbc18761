/*
 * Runs one set of checks against two ways of opening a path below a folder, openBeneath and
 * openBeneathByNames, which must agree on results, error codes and message texts. SetUp builds a
 * tree with links leading out of it and opens its root; the fixture's open then hands that
 * descriptor, the root's path and a relative path to the function the test parameter selects. The
 * tests cover plain opens, refusal of symbolic links, refusal of malformed paths, and a missing
 * file.
 */
#include "store/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "temp_folder.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using base::ErrorCode;
using base::Status;
using base::UniqueFd;

using Opener = std::function<Status(int, const std::string&, const std::string&, int, UniqueFd*, mode_t)>;

// A file that can't be opened reads as an empty string, so comparing with the expected text also
// catches a deleted file.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder with a file, and links that lead out of it: one to a file, one to a folder.
class OpenBeneathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fs::create_directories(root_ + "/a");
        fs::create_directories(outside_ / "folder");
        std::ofstream(root_ + "/a/file") << "inside";
        std::ofstream(outside_ / "secret") << "outside";
        std::ofstream(outside_ / "folder/file") << "outside";
        fs::create_symlink(outside_ / "secret", root_ + "/a/link");
        fs::create_symlink(outside_ / "folder", root_ + "/dirlink");
        // Comes after the directories are made, since the root must exist to be opened. The
        // leading :: is needed because the fixture's own open hides the system call.
        folder_.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY));
    }

    Status open(const std::string& relative, int flags, UniqueFd* fd) {
        Opener opener = GetParam() ? Opener(openBeneath) : Opener(openBeneathByNames);
        return opener(folder_.get(), root_, relative, flags, fd, 0600);
    }

    TempFolder outside_;
    TempFolder base_;
    // Initialized from base_, so it must stay declared after it.
    const std::string root_ = base_ / "root";
    UniqueFd folder_;
};

TEST_P(OpenBeneathTest, OpensWhatIsBelowTheFolder) {
    UniqueFd fd;
    ASSERT_TRUE(open("a/file", O_RDONLY, &fd).ok());
    char text[16] = {};
    // "inside" has six bytes; the zeroed buffer leaves a terminator after them for the string
    // comparison.
    EXPECT_EQ(::read(fd.get(), text, sizeof text), 6);
    EXPECT_STREQ(text, "inside");
    ASSERT_TRUE(open("a/new", O_WRONLY | O_CREAT | O_EXCL, &fd).ok());
    EXPECT_TRUE(fs::is_regular_file(root_ + "/a/new"));
}

TEST_P(OpenBeneathTest, RefusesEveryLinkNamingIt) {
    // The link field is the component the message must blame, which for "dirlink/file" is
    // "dirlink" and not the whole path. The flags matter because the kernel treats a final link
    // differently under each: O_PATH with O_NOFOLLOW opens the link itself, and O_CREAT with
    // O_EXCL reports that the file exists. All of them must still end in the same refusal.
    struct Case {
        std::string relative;
        int flags;
        std::string link;
    };
    const Case cases[] = {
        {"a/link", O_RDONLY, "a/link"},
        {"a/link", O_PATH, "a/link"},
        {"a/link", O_WRONLY | O_TRUNC, "a/link"},
        {"a/link", O_WRONLY | O_CREAT | O_TRUNC, "a/link"},
        {"a/link", O_WRONLY | O_CREAT | O_EXCL, "a/link"},
        {"dirlink", O_RDONLY | O_DIRECTORY, "dirlink"},
        {"dirlink/file", O_RDONLY, "dirlink"},
        {"dirlink/new", O_WRONLY | O_CREAT, "dirlink"},
    };
    for (const Case& c : cases) {
        UniqueFd fd;
        Status status = open(c.relative, c.flags, &fd);
        EXPECT_TRUE(status.is(ErrorCode::kDenied)) << c.relative << ": " << status.message();
        EXPECT_EQ(status.message(), "refusing " + root_ + "/" + c.link + ": it is a symbolic link");
        EXPECT_FALSE(fd.valid());
    }
    // An error alone would not show that the target was left untouched: truncation or creation
    // could have happened before the refusal.
    EXPECT_EQ(contents(outside_ / "secret"), "outside");
    EXPECT_FALSE(fs::exists(outside_ / "folder/new"));
}

TEST_P(OpenBeneathTest, RefusesPathsThatLeadElsewhereAndTellsWhatIsMissing) {
    // The first path would end up inside the root again, yet it is refused for its "..". The last
    // three each contain an empty component.
    for (const std::string relative : {"../root/a/file", "/etc/passwd", "a/./file", "a//file", "", "a/"}) {
        UniqueFd fd;
        Status status = open(relative, O_RDONLY, &fd);
        EXPECT_TRUE(status.is(ErrorCode::kInvalidArgument)) << relative << ": " << status.message();
    }
    UniqueFd fd;
    Status status = open("a/missing", O_RDONLY, &fd);
    EXPECT_TRUE(status.is(ErrorCode::kNotFound)) << status.message();
    EXPECT_EQ(status.message(), "can't open " + root_ + "/a/missing: No such file or directory");
}

// Bool() yields false and true, so each TEST_P runs twice; the suffix tells in the test's name
// which function was used.
INSTANTIATE_TEST_SUITE_P(BothWays, OpenBeneathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Openat2" : "ByNames";
                         });

}  // namespace
}  // namespace store
