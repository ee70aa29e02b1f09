// The lanes of a timeline: one per traced task, named by the program it runs and the part it
// plays in its lesson (writer, reader, parent, child, ls, ...).
#pragma once

#include "events.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace timeline {

struct Lane {
    int pid = 0;
    int tgid = 0;              // the process a thread belongs to; pid for a process
    int parent = 0;            // the traced task that forked it; 0 when none was traced
    std::string program;       // from its first execve, or its parent's when it made none
    std::string became;        // a later program it turned into (ls, grep, wc)
    Micros became_at = 0;      // when it did
    std::string role;
    Micros first = 0, last = 0;  // its first and last traced moment
    bool thread = false;
    bool thread_exit = false;  // it ended alone, as a thread, before its process did
    std::size_t first_event = 0;  // index of its first event

    // "fifo_writer", "pipeline_dirs"; and "writer", "ls", "child".
    std::string title() const;
};

class Processes {
public:
    // Builds the lanes from the events (sorted by time), in the order the tasks appeared,
    // but for a pipeline's, which stand in the pipeline's order.
    explicit Processes(const std::vector<Event>& events);

    const std::vector<Lane>& lanes() const { return lanes_; }
    // Index of the lane of a task; -1 when it was not traced.
    int lane_of(int pid) const;
    int tgid_of(int pid) const;

private:
    void order_as_pipeline();

    std::vector<Lane> lanes_;
    std::unordered_map<int, std::size_t> index_;
};

// The part a program of the suite plays with its partner ("writer" for fifo_writer); empty
// for a program that plays none.
std::string_view role_of(std::string_view program);

}  // namespace timeline
