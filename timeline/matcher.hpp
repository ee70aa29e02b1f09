// Finds the arrows of a timeline: which event released which call, across processes, by the
// kernel's own rules, and which calls really waited.
//
// Objects are matched by what strace -yy prints behind each descriptor (interned by the
// parser): a pipe's inode, a FIFO's path, a socket and its peer; queues and semaphore sets
// by their ids. The matcher keeps, for each traced process, the table of its descriptors
// (made by pipe, open, socket and accept, copied by dup and fork, dropped by close, by execve
// for those marked close-on-exec, and by the process's end), so that it knows who still
// holds a write end when a reader sees end of file. Every piece of pending state is indexed
// by its object, so the work grows linearly with the trace.
#pragma once

#include "events.hpp"
#include "processes.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace timeline {

enum class ArrowKind {
    data,       // write -> read of the same bytes (pipe, FIFO, socket)
    eof,        // the last writer's close or exit -> read returning 0
    ready,      // write -> select or poll finding the descriptor readable
    open,       // open of one end of a FIFO -> the waiting open of the other end
    message,    // msgsnd -> msgrcv of that message
    connect,    // connect -> accept
    semaphore,  // semop raising a semaphore -> semop waiting to lower it
    room,       // read of a full pipe, or msgrcv of a full queue -> the write or msgsnd
                // waiting for room
    signal,     // kill, tgkill, sigqueue or a timer -> the signal delivered
    fork,       // fork or clone -> the child's first step
    wait,       // a child's exit -> its parent's wait returning
    join,       // a thread's exit -> the futex wait of the thread that joins it
};

// What an arrow tells: a call that waited was woken; something was left in the kernel and
// taken later by a call that did not wait; a process or thread was born; a signal delivered.
enum class Relation { wake, handover, birth, delivery };

struct Arrow {
    std::size_t from = 0, to = 0;  // event indexes
    ArrowKind kind = ArrowKind::data;
    Relation relation = Relation::wake;
    // The wait it ends is not in the kernel's books as the trace holds them, but follows from
    // what the trace shows (a send that waited on a queue filled before the recording).
    bool inferred = false;
};

// The few words of an arrow's kind for the trace events and the tests.
std::string_view kind_name(ArrowKind kind);
std::string_view relation_name(Relation relation);

// Whether a call takes what another gave (a read, msgrcv, accept, wait, select, semop, the
// futex wait of a join): it is matched, and drawn, at its end, when it has what it took.
bool matched_at_end(const Event& event);

// Below this, a call whose waiting the trace cannot show otherwise is taken as not waiting.
// strace stretches every traced call (a pipe round trip takes about ten times longer traced),
// so the figure is a last resort; see Matcher::judge_wait.
inline constexpr Micros waited_from = 10'000;

// Each process has its own tracer, which stamps a call when it gets to it: on a busy machine
// a write's stamp can fall this much after the end of the read that took its bytes.
inline constexpr Micros tracer_skew = 5'000;

struct Matches {
    std::vector<Arrow> arrows;  // sorted by the time of their sources
    std::vector<bool> waited;   // by event: the call blocked
    // Calls whose end one tracer stamped before another tracer stamped the event the kernel
    // ended them after, and the end that order implies: a read, just after the start of the
    // write that gave it its bytes (see Matcher::take_early); a write that waited for room,
    // just after the end of the read that made it.
    std::vector<std::pair<std::size_t, Micros>> crossed;
};

// events must be sorted by time. A call in Matches::crossed is given the end the kernel's
// order implies.
Matches find_arrows(std::vector<Event>& events, const Objects& objects, const Processes& processes);

}  // namespace timeline
