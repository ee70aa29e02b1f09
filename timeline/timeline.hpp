// A whole timeline: the merged events, their lanes, the arrows between them, which calls
// waited, and what the kernel objects between them held.
#pragma once

#include "events.hpp"
#include "matcher.hpp"
#include "objects.hpp"
#include "processes.hpp"
#include "trace_parser.hpp"

#include <utility>
#include <vector>

namespace timeline {

struct Timeline {
    // start: what the queues and semaphore sets held when the recording began, if read.
    explicit Timeline(Trace trace, const StartState* start = nullptr)
        : events(std::move(trace.events)), objects(std::move(trace.objects)), processes(events),
          matches(find_arrows(events, objects, processes)), arrows(std::move(matches.arrows)),
          waited(std::move(matches.waited)),
          history(find_object_history(events, objects, processes, arrows, waited, start))
    {
    }

    std::vector<Event> events;
    Objects objects;
    Processes processes;

private:
    Matches matches;

public:
    std::vector<Arrow> arrows;
    std::vector<bool> waited;  // by event
    ObjectHistory history;
};

}  // namespace timeline
