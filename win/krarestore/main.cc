#include <clocale>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "common/cmd_line_argument.h"
#include "common/process_exit.h"
#include "common/signal_handler.h"
#include "krl/krl_access_point.h"
#include "krl/library_thread.h"
#include "win/krarestore/restore_application.h"
#include "win/krarestore/restore_errors.h"
#include "win/krarestore/restore_usage.h"

// Exit statuses: 0 the command did all it was asked; 1 a usage error, an invalid option value, a failed agent
// connection or another runtime error; 2 a command failed in part or in whole; 3 an exception of unknown
// kind.
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A peer that resets a connection fails the write with EPIPE, reported like any lost connection, instead
    // of killing the tool without a word.
    std::signal(SIGPIPE, SIG_IGN);
    startInterruptThread();
    debug_level = 1;
    LibraryThreadsEnd libraryThreadsEnd;
    // The application lives inside the try block, so its teardown runs before any message is printed.
    // Every exception of the tool but ProcessExit derives from std::runtime_error: the order of the handlers
    // matters.
    try {
        RestoreApplication application;
        return application.run(argc, argv);
    } catch (const ProcessExit& e) {
        std::cerr << e.line() << std::endl;
        return e.status();
    } catch (const CmdLineArgument::BadType& e) {
        std::cerr << "Invalid argument for option ";
        if (e.shortName) std::cerr << '-' << e.shortName;
        if (!e.longName.empty()) std::cerr << (e.shortName ? ", " : "") << "--" << e.longName;
        std::cerr << std::endl;
        return 1;
    } catch (const DIDodezur::Error& e) {
        std::cerr << e.what() << std::endl;
        return DIDodezur::kCommandFailedStatus;
    } catch (const DIDodezur::UsageException&) {
        DIDodezur::printUsage();
        return 1;
    } catch (const std::runtime_error& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "Unknown exception." << std::endl;
        return 3;
    }
}
