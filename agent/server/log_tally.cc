/*
 * Collapses repeated events by key: note opens a period for a key and counts the repeats, due sums
 * up ended periods, and flush drains what is left.
 */
#include "agent/server/log_tally.h"

#include <utility>

namespace kragent {

std::string LogTally::note(const std::string& key, Clock::time_point now, const std::string& firstLine,
                           Summary summary) {
    auto found = kinds_.find(key);
    if (found != kinds_.end()) {
        ++found->second.count;
        return std::string();
    }
    kinds_[key] = Kind{now + period_, 0, std::move(summary)};
    return firstLine;
}

std::vector<std::string> LogTally::due(Clock::time_point now, Clock::time_point* next) {
    std::vector<std::string> lines;
    *next = Clock::time_point::max();
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Kind& kind = it->second;
        if (kind.periodEnd <= now) {
            // A period without repeats drops the key, so its next event is logged in full again.
            if (kind.count == 0) {
                it = kinds_.erase(it);
                continue;
            }
            lines.push_back(kind.summary(kind.count));
            kind.count = 0;
            // The new period runs from now, not from the old end, so a late call doesn't leave
            // several overdue periods behind.
            kind.periodEnd = now + period_;
        }
        if (kind.periodEnd < *next) *next = kind.periodEnd;
        ++it;
    }
    return lines;
}

std::vector<std::string> LogTally::flush() {
    std::vector<std::string> lines;
    for (const auto& entry : kinds_) {
        if (entry.second.count > 0) lines.push_back(entry.second.summary(entry.second.count));
    }
    kinds_.clear();
    return lines;
}

}  // namespace kragent
