// A whole timeline: the merged events, their lanes and the arrows between them.
#pragma once

#include "events.hpp"
#include "matcher.hpp"
#include "processes.hpp"

#include <utility>
#include <vector>

namespace timeline {

struct Timeline {
    explicit Timeline(std::vector<Event> sorted_events)
        : events(std::move(sorted_events)), processes(events), arrows(find_arrows(events, processes))
    {
    }

    std::vector<Event> events;
    Processes processes;
    std::vector<Arrow> arrows;
};

}  // namespace timeline
