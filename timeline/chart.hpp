// Draws a timeline for the terminal: one column per lane, time running down the page, a bar
// beside a call that waited, and arrows from the call that released a wait to the lane it
// released; below it, the arrows again as sentences.
#pragma once

#include "timeline.hpp"

#include <string>

namespace timeline {

struct ChartOptions {
    int width = 80;        // columns; the chart is never narrower than 80
    bool unicode = false;  // box-drawing characters instead of plain ASCII
    bool colour = false;   // ANSI colours
};

// A call that lasted at least this long is drawn as a wait.
inline constexpr Micros waited_from = 10'000;

std::string render_chart(const Timeline& timeline, const ChartOptions& options);

}  // namespace timeline
