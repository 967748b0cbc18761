// The command line of krarestore, parsed into its one command without reaching an agent. Every malformed
// line ends in one of the tool's errors, never a crash.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "common/process_exit.h"
#include "fuzz/command_words.h"
#include "win/krarestore/restore_application.h"
#include "win/krarestore/restore_global_options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Usage complaints would drown the fuzzer's own output.
    std::cerr.rdbuf(nullptr);
    std::cout.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    restoreGlobalOptions = RestoreGlobalOptions();
    CommandWords words(data, size);
    RestoreApplication application;
    try {
        application.parseCommandLine(words.argc(), words.argv());
    } catch (const std::runtime_error&) {
    } catch (const ProcessExit&) {
    }
    return 0;
}
