#ifndef COMMON_USAGE_PRINTER_H_
#define COMMON_USAGE_PRINTER_H_

#include <cstddef>

// Writes a tool's embedded usage text to stderr byte for byte (CRLF line ends and trailing blanks kept), or
// the tool's built-in text when nothing is embedded.
void printUsageText(const char* text, size_t size, void (*printBuiltIn)());

#endif  // COMMON_USAGE_PRINTER_H_
