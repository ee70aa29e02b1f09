// The terminal's words for the kernel objects. Where the width leaves room, each object is a
// narrow lane beside the processes, headed by its short name ("q 0x65002142") and showing
// its short figure ("1 msg") on the row that changed it; elsewhere a line under that row says
// what the object held then ("queue 0x65002142: 1 message, 10 B (type 1)"). After the chart,
// why a figure marked ≈ ("(inferred)" in ASCII) is an inference.
#pragma once

#include "chart_marks.hpp"
#include "timeline.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace timeline {

// One change of an object, as every list of them words it: its name, the inference mark
// where some figure is inferred, and what it held.
std::string object_change_text(const Track& track, const Content& content, bool unicode);

// The mark of a track whose figures are partly inferred: "≈", or "(inferred)" in ASCII.
std::string_view inferred_mark(bool unicode);

// An object's lane heading: "pipe 1", "myfifo", "q 0x65002142", "sem #0", "SIGINT",
// "lsn server" (a listening socket), "sk to client".
std::string object_short_name(const Track& track);

// What an object held, in a few columns: "1122 B", "1 msg", "value 1", "removed", "1 conn",
// "pending", "delivered".
std::string object_short_figure(const Track& track, const Content& content);

// A change to print under a row of a plan. Its words are made when it is printed (a long
// run's chart is written as it is drawn, never held whole).
struct ObjectLine {
    std::size_t after = 0;  // 0: before the first row; r + 1: under row r of plan.marks
    Micros at = 0;
    bool own_row = false;   // under the row of the event that made the change
    std::size_t track = 0, content = 0;  // in the timeline's history
};

// Every change of an object, by row and then by time. A change goes under its event's row
// (the end of its wait, where it changed the object when the wait ended), else under the
// last row before it.
std::vector<ObjectLine> object_rows(const Timeline& timeline, const ChartPlan& plan);

// The notes on inferred figures, folded within width; empty when every figure is a reading.
std::string render_object_lines(const Timeline& timeline, int width, bool unicode);

}  // namespace timeline
