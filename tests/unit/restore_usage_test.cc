#include "win/krarestore/restore_usage.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/stream_capture.h"
#include "tests/unit/test_data.h"

namespace {

// The built-in text is printed only when the embedded one is missing, which no command line can
// arrange: its bytes are checked here.
TEST(RestoreUsage, BuiltInTextBytes) {
    std::string expected = readTestData("krarestore_builtin_usage.txt");
    ASSERT_FALSE(expected.empty());
    StreamCapture capture(std::cerr);
    DIDodezur::printBuiltInUsage();
    EXPECT_EQ(capture.text(), expected);
}

}  // namespace
