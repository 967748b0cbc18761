#ifndef COMMON_PROCESS_EXIT_H_
#define COMMON_PROCESS_EXIT_H_

#include <string>
#include <utility>

// Ends the run with one line on standard error and an exit status. Thrown where a failure leaves nothing
// to go on with; each tool's main catches it once the application's teardown (finalising the agent access
// points) has run, writes the line and returns the status. Not a std::exception, so that no handler of the
// tools' own errors takes it for one of them.
class ProcessExit {
public:
    ProcessExit(std::string line, int status) : line_(std::move(line)), status_(status) {}

    const std::string& line() const { return line_; }
    int status() const { return status_; }

private:
    std::string line_;
    int status_;
};

#endif  // COMMON_PROCESS_EXIT_H_
