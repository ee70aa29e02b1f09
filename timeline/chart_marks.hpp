// Chooses what a chart shows: which events are the lesson's (not the loader's or a
// utility's housekeeping), in which drawn lane, at which moment, with which words, and
// where each lane waits or stands stopped.
#pragma once

#include "chart_words.hpp"
#include "timeline.hpp"

#include <optional>
#include <string>
#include <vector>

namespace timeline {

enum class Style { plain, dim, heading, wait, arrow, print, signal, fault };
// How a row begins in its lane: a mark, the start or end of a wait, a line printed, or a
// row within a wait (what released it, from outside).
enum class Rail { mark, wait_start, wait_end, print, within_wait };

struct Mark {
    Micros at = 0;
    int lane = 0;  // drawn lane
    std::string text;
    Style style = Style::plain;
    Rail rail = Rail::mark;
    std::optional<std::size_t> source;  // the event whose arrows leave from this row
    // Text too long for its lane goes on over further rows (a printed line is clipped).
    bool wrap = true;
};

// A release from outside the traced processes, for the list below the chart: the lane's
// event, the call it released when that is not the row's own words ("read stdin 4 B"), and
// what the row says (SIGINT (Ctrl-C): handler runs; you typed "yes\n").
struct OutsideRelease {
    Micros at = 0;  // when it was released
    std::size_t event = 0;
    std::string call, said;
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
    std::vector<OutsideRelease> outside;            // by time

    std::size_t drawn() const { return shown_lanes.size() + (folded > 0 ? 1 : 0); }
};

// The drawn lane of a task's lane: its own, or the folded one.
int drawn_lane(const ChartPlan& plan, int lane);

// Plans a chart of at most max_lanes drawn lanes (at least 1); origins are
// words::outside_origins of the timeline.
ChartPlan plan_chart(const Timeline& t, std::size_t max_lanes, std::string_view print_glyph,
                     const std::vector<words::Origin>& origins);

}  // namespace timeline
