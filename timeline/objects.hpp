// The kernel objects of a run and what they held after each event that changed them: bytes
// waiting in a pipe, FIFO or socket and the ends open on it, the messages of a queue, a
// semaphore's value and its waiters, the connections waiting on a listening socket, the
// signals pending for a process. Both renderers (trace events, page) read this history; it
// is computed once from the events, the matcher's waits and the lanes.
//
// Everything is counted from what the trace shows, started from the queues' and semaphore
// sets' state read when the recording began, where it was read (start_state.hpp). What
// neither shows (bytes left in a pipe before the recording began, a queue or set no reading
// covers, descriptors a traced process inherited) makes a figure an inference, and the track
// says so in its note.
#pragma once

#include "events.hpp"
#include "matcher.hpp"
#include "processes.hpp"
#include "start_state.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace timeline {

enum class TrackKind { pipe, fifo, socket, listener, queue, semaphore, signal };

// What an object held just after one event.
struct Content {
    std::size_t event = 0;  // the event that changed it
    Micros at = 0;          // when: the call's return, a signal's delivery
    long long level = 0;    // the figure a graph draws: bytes, messages, value, connections, pending
    long long bytes = 0;    // a queue's bytes
    int readers = -1, writers = -1;  // ends open on a pipe or FIFO; -1 when unknown
    int waiters = 0;        // semop calls blocked on a semaphore
    bool blocked = false;   // a pending signal the process blocks
    bool removed = false;   // IPC_RMID: the queue or set is gone
    bool assumed = false;   // the state before the first traced change (a reading only where the text says so)
    std::string text;       // "1 message, 10 B (type 1)"
};

struct Track {
    TrackKind kind = TrackKind::pipe;
    std::string name;   // "pipe 1", "myfifo", "queue 0x65002142", "SIGINT pending in catch_int"
    std::string unit;   // what level counts: "bytes", "messages", "value", "connections", "pending"
    bool inferred = false;  // some figure is not a reading (see note)
    std::string note;   // why, in a learner's words; empty when every figure is read from the trace
    std::vector<Content> history;  // sorted by time
};

struct ObjectHistory {
    std::vector<Track> tracks;  // in the order the objects were first used
};

// events sorted by time, with the matcher's arrows and waits; start, when given, is what the
// queues and semaphore sets held when the recording began.
ObjectHistory find_object_history(const std::vector<Event>& events, const Objects& objects, const Processes& processes,
                                  const std::vector<Arrow>& arrows, const std::vector<bool>& waited,
                                  const StartState* start = nullptr);

std::string_view track_kind_name(TrackKind kind);

// "2 messages, 24 B", "1 byte", "value 0, 1 waiting".
std::string plural(long long count, std::string_view one, std::string_view many);

}  // namespace timeline
