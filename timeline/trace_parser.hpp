// Reads strace's output, as recorded with the options in recording.hpp, into events.
//
// A line is "PID SECONDS.MICROS TEXT" (the PID is absent when strace followed a single process
// without -f, or "[pid PID]" when it wrote to a terminal). A call another process interrupted
// is split in two: "read(3</x>,  <unfinished ...>" and later "<... read resumed>"..., 80) = 80";
// the parser joins the halves into one event that starts at the first.
//
// Any text is accepted: a line it cannot read is counted, and the first few are kept with
// the reason, for the user. A line longer than max_line_length is cut there and skipped.
#pragma once

#include "events.hpp"

#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace timeline {

inline constexpr std::size_t max_line_length = 1 << 20;
inline constexpr std::size_t skipped_kept = 5;

struct SkippedLine {
    int file = 0;
    std::size_t line = 0;  // from 1
    std::string why;
};

// What the parser read from one or more files: the events sorted by time, the objects their
// descriptors refer to, and the lines it could not read.
struct Trace {
    std::vector<Event> events;
    Objects objects;
    std::size_t lines = 0, skipped = 0;
    std::vector<SkippedLine> first_skipped;  // at most skipped_kept
};

class TraceParser {
public:
    // Adds what it reads to trace, marked as coming from file.
    TraceParser(Trace& trace, int file = 0) : trace_(trace), file_(file) {}

    // Takes one line (without its newline).
    void feed(std::string_view line);
    // Adds the calls still unfinished as calls without an end. The events stay in the
    // order of the file: sort_by_time orders them.
    void finish();

private:
    struct Pending {
        Micros start;
        std::string head;  // "read(3</x>, " without " <unfinished ...>"
        std::size_t order;
    };
    void skip(std::size_t order, std::string why);
    void add_call(int pid, Micros start, std::string line, std::size_t order);
    void close_pending(int pid, Micros at);

    Trace& trace_;
    int file_;
    std::size_t lines_ = 0;
    std::unordered_map<int, Pending> pending_;
};

// Reads a stream line by line, each line bounded by max_line_length.
void parse_stream(std::istream& in, Trace& trace, int file = 0);
// Parses a whole stream (a test's text) into a sorted trace.
Trace parse_trace(std::istream& in);
// Reads every file and merges their events by time; throws std::runtime_error naming a file
// that cannot be read (absent, a folder, unreadable).
Trace read_traces(const std::vector<std::string>& paths);
// Sorts events by time, keeping the order of each file for equal times.
void sort_by_time(std::vector<Event>& events);
// Gives a task that got the pid of a task already ended in the recording (the kernel reuses
// freed pids) a number of its own from its birth on (see task_id), in its events and in the
// fields that name it: a fork's result, a wait's, a kill's target, a signal's sender.
// events must be sorted by time.
void separate_reused_pids(std::vector<Event>& events);

}  // namespace timeline
