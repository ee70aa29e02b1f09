// Chooses what a chart shows: which events are the lesson's (not the loader's or a
// utility's housekeeping), in which drawn lane, at which moment, with which words, and
// where each lane waits or stands stopped.
#pragma once

#include "timeline.hpp"

#include <optional>
#include <string>
#include <vector>

namespace timeline {

enum class Style { plain, dim, heading, wait, arrow, print, signal, fault };
enum class Rail { mark, wait_start, wait_end, print };

struct Mark {
    Micros at = 0;
    int lane = 0;  // drawn lane
    std::string text;
    Style style = Style::plain;
    Rail rail = Rail::mark;
    std::optional<std::size_t> source;  // the event whose arrows leave from this row
};

struct Period {
    Micros from = 0, to = 0;
};

struct ChartPlan {
    std::vector<int> shown_lanes;  // the lanes drawn, by index into the timeline's lanes
    std::size_t folded = 0;        // lanes beyond what fits, drawn together in the last one
    std::vector<Mark> marks;       // by time
    std::vector<std::vector<Period>> waits, stops;  // by drawn lane, by time
    std::vector<Micros> first, last;                // by drawn lane

    std::size_t drawn() const { return shown_lanes.size() + (folded > 0 ? 1 : 0); }
};

// The drawn lane of a task's lane: its own, or the folded one.
int drawn_lane(const ChartPlan& plan, int lane);

// Plans a chart of at most max_lanes drawn lanes (at least 1).
ChartPlan plan_chart(const Timeline& t, std::size_t max_lanes, std::string_view print_glyph);

}  // namespace timeline
