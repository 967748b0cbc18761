#ifndef TESTS_UNIT_TEST_DATA_H_
#define TESTS_UNIT_TEST_DATA_H_

#include <fstream>
#include <iterator>
#include <string>

// The exact bytes of a file in tests/unit/data.
inline std::string readTestData(const std::string& name) {
    std::ifstream in(std::string(KR_UNIT_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif  // TESTS_UNIT_TEST_DATA_H_
