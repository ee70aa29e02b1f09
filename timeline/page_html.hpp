// Writes a timeline as one self-contained HTML page: the run's data embedded as JSON and a
// small script of our own that draws the lanes of processes and kernel objects, the calls
// with their waits, the arrows by kind, and what each object held, with hover, zoom and pan
// and a step control. Nothing is fetched: the file opens from disk and can be mailed.
#pragma once

#include "chart_words.hpp"
#include "timeline.hpp"

#include <string>

namespace timeline {

// The data the page draws, as JSON: lanes, calls (the lesson's events, each released from
// outside the traced processes with the chart's words for where from), arrows and objects.
std::string page_data(const Timeline& timeline, words::Keyboard keyboard = words::Keyboard::learner);
// The whole page.
std::string render_page(const Timeline& timeline, words::Keyboard keyboard = words::Keyboard::learner);

// The page's template, with "/*RUN*/" where the data goes.
extern const std::string_view page_template;

}  // namespace timeline
