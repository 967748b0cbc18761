/*
 * Blanks passwords inside argv itself, in one pass that treats each word as an option or as a
 * possible node address. Characters are replaced one for one, so word lengths and pointers into
 * the words stay as they were.
 */
#include "common/argument_secrets.h"

#include <cstring>

#include "common/cmd_line_parser.h"

namespace {

void overwrite(char* begin, char* end) {
    for (char* c = begin; c < end; ++c) *c = 'x';
}

}  // namespace

void hideSecretArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (isOptionWord(word)) {
            const char* name = longOptionName(word);
            if (name != nullptr && std::strcmp(name, "backup-folder-passwd") == 0 && i + 1 < argc) {
                // The value is stepped over together with its option, so it isn't examined again
                // as an option or address.
                ++i;
                overwrite(argv[i], argv[i] + std::strlen(argv[i]));
            } else if (name != nullptr && std::strcmp(name, "set-folder-creds") == 0 && i + 1 < argc) {
                // USER[:PASSWORD]: the password after the first ':'.
                ++i;
                char* colon = std::strchr(argv[i], ':');
                if (colon != nullptr) overwrite(colon + 1, colon + 1 + std::strlen(colon + 1));
            }
            continue;
        }
        // As node addresses are read: the credentials end at the last '@', the login at their first ':'.
        char* at = std::strrchr(word, '@');
        if (at == nullptr) continue;
        // For admin:p@s@host the last '@' precedes host and the first ':' follows admin, so p@s
        // becomes xxx.
        char* colon = static_cast<char*>(std::memchr(word, ':', static_cast<size_t>(at - word)));
        if (colon != nullptr) overwrite(colon + 1, at);
    }
}
