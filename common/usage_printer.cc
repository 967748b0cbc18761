/*
 * Prints up to size bytes, needing no terminating NUL, or calls printBuiltIn.
 */
#include "common/usage_printer.h"

#include <cstdio>

void printUsageText(const char* text, size_t size, void (*printBuiltIn)()) {
    if (size == 0) {
        printBuiltIn();
        return;
    }
    std::fprintf(stderr, "%.*s", static_cast<int>(size), text);
}
