// The command line of krabackup up to the point where it would reach an agent: its options, node words and
// container options. Every malformed line ends in one of the tool's errors, never a crash.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "common/process_exit.h"
#include "fuzz/command_words.h"
#include "win/krabackup/backup_application.h"
#include "win/krabackup/backup_options.h"
#include "win/krabackup/backup_settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Usage complaints would drown the fuzzer's own output.
    std::cerr.rdbuf(nullptr);
    std::cout.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    backupSettings = BackupSettings();
    backupOptions = KRLBackupOptions();
    CommandWords words(data, size);
    BackupApplication application;
    try {
        application.tokens.assign(words.argv() + 1, words.argv() + words.argc());
        application.parseBackupOptions(application.tokens);
        application.parseNodes(application.tokens);
        application.parseContainerOptions(application.tokens);
    } catch (const std::runtime_error&) {
    } catch (const ProcessExit&) {
    }
    return 0;
}
