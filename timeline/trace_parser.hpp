// Reads strace's output, as recorded with the options in recording.hpp, into events.
//
// A line is "PID SECONDS.MICROS TEXT" (the PID is absent when strace followed a single process
// without -f, or "[pid PID]" when it wrote to a terminal). A call another process interrupted
// is split in two: "read(3</x>,  <unfinished ...>" and later "<... read resumed>"..., 80) = 80";
// the parser joins the halves into one event that starts at the first.
#pragma once

#include "events.hpp"

#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace timeline {

class TraceParser {
public:
    explicit TraceParser(int file = 0) : file_(file) {}

    // Takes one line (without its newline). Lines it cannot read are counted and left out.
    void feed(std::string_view line);
    // The events so far, in the order of the file, with calls still unfinished added as
    // calls without an end.
    std::vector<Event> finish();

    std::size_t lines() const { return lines_; }
    std::size_t skipped() const { return skipped_; }

private:
    struct Pending {
        Micros start;
        std::string head;  // "read(3</x>, " without " <unfinished ...>"
        std::size_t order;
    };
    void add_call(int pid, Micros start, std::string_view text, std::size_t order);
    void close_pending(int pid, Micros at);

    int file_;
    std::size_t lines_ = 0, skipped_ = 0;
    std::vector<Event> events_;
    std::map<int, Pending> pending_;
};

// Parses a whole stream.
std::vector<Event> parse_trace(std::istream& in, int file = 0);
// Reads every file and merges their events by time; throws std::runtime_error naming a file
// that cannot be read.
std::vector<Event> read_traces(const std::vector<std::string>& paths);
// Sorts events by time, keeping the order of each file for equal times.
void sort_by_time(std::vector<Event>& events);

}  // namespace timeline
