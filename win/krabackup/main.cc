#include <clocale>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "common/cmd_line_argument.h"
#include "common/process_exit.h"
#include "common/signal_handler.h"
#include "krl/krl_access_point.h"
#include "krl/library_thread.h"
#include "win/krabackup/backup_application.h"
#include "win/krabackup/backup_errors.h"
#include "win/krabackup/backup_usage.h"

// Exit status: the command's own when it ran (for a backup run 0 when every node's backup succeeded,
// RIDurava::kBackupFailedStatus when one failed), 1 on every other ending.
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A peer that resets a connection fails the write with EPIPE, reported like any lost connection, instead
    // of killing the tool without a word.
    std::signal(SIGPIPE, SIG_IGN);
    startInterruptThread();
    debug_level = 1;
    LibraryThreadsEnd libraryThreadsEnd;
    // The application lives inside the try block, so its teardown runs before any message is printed.
    // The tool's exceptions but ProcessExit derive from std::runtime_error: the order of the handlers
    // matters.
    try {
        BackupApplication application;
        return application.run(argc, argv);
    } catch (const ProcessExit& e) {
        std::cerr << e.line() << std::endl;
        return e.status();
    } catch (const RIDurava::UsageException&) {
        RIDurava::printUsage();
    } catch (const CmdLineArgument::BadType&) {
        std::cerr << "Error: Bad argument type." << std::endl;
    } catch (const CmdLineArgument::InvalidArgument&) {
        std::cerr << "Error: Invalid argument." << std::endl;
    } catch (const std::runtime_error& e) {
        if (*e.what()) std::cerr << "Error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Error: Unknown exception." << std::endl;
    }
    return 1;
}
