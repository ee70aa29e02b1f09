// Finds the arrows of a timeline: which call released which wait, across processes.
//
// Objects are matched by what strace -yy prints behind each descriptor: a pipe's inode, a
// FIFO's path, a socket's inode and its peer's. The matcher keeps, for each traced process,
// the table of its descriptors (made by pipe and open, copied by dup and fork, dropped by
// close and exit), so that it knows who still holds a write end when a reader sees end of file.
#pragma once

#include "events.hpp"
#include "processes.hpp"

#include <string_view>
#include <vector>

namespace timeline {

enum class ArrowKind {
    data,     // write -> read of the same bytes (pipe, FIFO, socket)
    eof,      // the last writer's close or exit -> read returning 0
    ready,    // write -> select or poll finding the descriptor readable
    open,     // open of one end of a FIFO -> the waiting open of the other end
    message,  // msgsnd -> msgrcv of that message
    connect,  // connect -> accept
    signal,   // kill, tgkill or a timer -> the signal delivered
    fork,     // fork or clone -> the child's first step
    wait,     // a child's exit -> its parent's wait returning
};
std::string_view describe(ArrowKind kind);

struct Arrow {
    std::size_t from = 0, to = 0;  // event indexes
    ArrowKind kind = ArrowKind::data;
};

// Whether a call takes what another gave (a read, msgrcv, accept, wait, select): it is
// matched, and drawn, at its end, when it has what it took.
bool matched_at_end(const Event& event);

// events must be sorted by time.
std::vector<Arrow> find_arrows(const std::vector<Event>& events, const Processes& processes);

}  // namespace timeline
