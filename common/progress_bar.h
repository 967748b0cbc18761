#ifndef COMMON_PROGRESS_BAR_H_
#define COMMON_PROGRESS_BAR_H_

#include <cstdint>
#include <string>

// Shows the progress events of one request on standard error: a bar of stars redrawn in place on one
// line while the percentage is between 0 and 100, and a "* text" line for every other event.
//
// Not thread-safe: it is called from whichever thread delivers the request's events. Only one request
// shows progress at a time, so lines of different bars never interleave.
class ProgressBar {
public:
    ProgressBar() = default;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Shows one progress event: its percentage and the text describing the current phase.
    void update(int32_t percent, const std::string& info);

    // Redraws the bar line for the percentage.
    void draw(int32_t percent);

    // Ends an open bar line, so that the next output starts on a line of its own.
    void close();

private:
    static constexpr int kCells = 62;

    bool barOpen_ = false;     // a bar line was started and not yet ended with a line break
    int32_t lastPercent_ = 0;  // the percentage of the last bar drawn
};

#endif  // COMMON_PROGRESS_BAR_H_
