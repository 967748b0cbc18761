#ifndef WIN_KRARESTORE_WIDE_OUTPUT_H_
#define WIN_KRARESTORE_WIDE_OUTPUT_H_

#include <string>

// Writes an agent's text (UTF-8) to standard output in the process locale's encoding, through its wide
// form. A text that the locale cannot encode is written as UTF-8, as command-line words the locale cannot
// read are taken as UTF-8. Main thread only.
void printWide(const std::string& text);

#endif  // WIN_KRARESTORE_WIDE_OUTPUT_H_
