// Writes a timeline in the trace-event format that the Perfetto UI and chrome://tracing open:
// each call a complete ("X") event on its process's lane, each arrow a pair of flow events
// ("s" at the releasing call, "f" at the released one, one id), each lane named by
// process_name and thread_name metadata ("M").
#pragma once

#include "timeline.hpp"

#include <string>

namespace timeline {

std::string render_json(const Timeline& timeline);

}  // namespace timeline
