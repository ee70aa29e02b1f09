// Draws a timeline for the terminal: one column per lane, time running down the page, a bar
// beside a call that waited, and arrows from the event that released a wait to the lane it
// released; below it, the arrows again as sentences. It is made in three steps: choosing
// what to show (chart_marks.cpp), wording each row (chart_words.cpp), and drawing (here).
#pragma once

#include "chart_words.hpp"
#include "timeline.hpp"

#include <ostream>
#include <string>

namespace timeline {

// The range of widths a chart is drawn in; a wider or narrower request is brought into it.
inline constexpr int min_chart_width = 40;
inline constexpr int max_chart_width = 1000;

struct ChartOptions {
    int width = 80;        // columns, within [min_chart_width, max_chart_width]
    bool unicode = false;  // box-drawing characters instead of plain ASCII
    bool colour = false;   // ANSI colours
    // Who typed at the terminal: the words for a release from the keyboard.
    words::Keyboard keyboard = words::Keyboard::learner;
};

// Writes the chart to out as it is drawn.
void write_chart(const Timeline& timeline, const ChartOptions& options, std::ostream& out);
std::string render_chart(const Timeline& timeline, const ChartOptions& options);

}  // namespace timeline
