// Writes a timeline in the trace-event format that the Perfetto UI and chrome://tracing
// open: each lane a named thread, each event a complete ("X") slice, each arrow a flow whose
// category says what it is (wake, handover, birth, delivery), and each kernel object a counter
// ("C") track of what it held. A slice released from outside the traced processes says where
// from in its args ("outside": the chart's words). Every string is valid UTF-8: a traced line that is not keeps
// its bytes, in hexadecimal, beside a readable copy.
#pragma once

#include "chart_words.hpp"
#include "timeline.hpp"

#include <ostream>
#include <string>

namespace timeline {

// Writes the JSON to out, as it goes.
void write_json(const Timeline& timeline, std::ostream& out, words::Keyboard keyboard = words::Keyboard::learner);
std::string render_json(const Timeline& timeline, words::Keyboard keyboard = words::Keyboard::learner);

}  // namespace timeline
