#include "common/progress_bar.h"

#include <iomanip>
#include <iostream>

void ProgressBar::update(int32_t percent, const std::string& info) {
    if (percent > 0 && percent < 100) {
        barOpen_ = true;
        draw(percent);
        return;
    }
    if (barOpen_) {
        if (lastPercent_ < 100) draw(100);
        barOpen_ = false;
        std::cerr << std::endl;
        // The event that completes a bar carries no news of its own.
        if (lastPercent_ == percent) return;
    }
    std::cerr << "* " << info << std::endl;
}

void ProgressBar::draw(int32_t percent) {
    const int filled = percent * kCells / 100;
    std::cerr << "\r " << std::setw(3) << percent << "% |";
    // One star shows from the first percent on, so that a started bar never looks empty.
    for (int cell = 0; cell < kCells; ++cell) std::cerr << (cell <= filled ? "*" : " ");
    std::cerr << "|";
    lastPercent_ = percent;
}

void ProgressBar::close() {
    if (barOpen_) std::cerr << std::endl;
}
