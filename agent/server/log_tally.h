#ifndef AGENT_SERVER_LOG_TALLY_H_
#define AGENT_SERVER_LOG_TALLY_H_

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kragent {

// Log lines for events that may come by the thousand, such as refused connections: the first event of a
// kind is logged as it comes; the ones after it are counted and summed up in one line when its period ends
// (or at the end). A kind with no event for a whole period is quiet again. The clock is passed in. Not
// thread-safe.
class LogTally {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogTally(Clock::duration period) : period_(period) {}

    // The line that sums up a count of events after the first.
    using Summary = std::function<std::string(long count)>;

    // Notes an event of the kind `key`. Returns the line to log now, or an empty text when the event is
    // only counted; `summary` is kept from the first event of the kind.
    std::string note(const std::string& key, Clock::time_point now, const std::string& firstLine,
                     Summary summary);
    // The summaries of the periods that ended by `now`; the earliest end still open in `next`.
    std::vector<std::string> due(Clock::time_point now, Clock::time_point* next);
    // Every count still open, summed up.
    std::vector<std::string> flush();

private:
    struct Kind {
        Clock::time_point periodEnd;
        long count = 0;
        Summary summary;
    };

    const Clock::duration period_;
    std::map<std::string, Kind> kinds_;
};

}  // namespace kragent

#endif  // AGENT_SERVER_LOG_TALLY_H_
