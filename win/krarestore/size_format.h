#ifndef WIN_KRARESTORE_SIZE_FORMAT_H_
#define WIN_KRARESTORE_SIZE_FORMAT_H_

#include <cstdint>
#include <string>

// A size for listings: up to 1023 bytes the number right-aligned in nine characters; from 1024 bytes the
// value in the largest of Gb, Mb, Kb that does not exceed it, with two decimals, at least six characters
// wide ("  1.50 Kb"), with a decimal point whatever the locale.
std::string formatSize(uint64_t bytes);

#endif  // WIN_KRARESTORE_SIZE_FORMAT_H_
