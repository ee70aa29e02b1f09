// The terminal's lines for the kernel objects: under the chart, one line per change of what
// an object held, at the chart's times ("  0.331 queue 0x65002142: 1 message, 10 B (type 1)"),
// and why a figure marked ≈ ("(inferred)" in ASCII) is an inference.
#pragma once

#include "timeline.hpp"

#include <string>

namespace timeline {

// Empty when the run used no object; no line is wider than width.
std::string render_object_lines(const Timeline& timeline, int width, bool unicode);

}  // namespace timeline
