// The event model of a timeline: what strace recorded, one entry per system call, signal or
// exit, merged from any number of trace files and sorted by time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace timeline {

// Microseconds: absolute times since the epoch, or durations.
using Micros = std::int64_t;

// System calls grouped by what they do, so that the names of every architecture (open and
// openat, dup2 and dup3, pipe and pipe2, accept and accept4, fork and clone3) count alike.
enum class Family {
    other, open, pipe, dup, fcntl, close, read, write, select, fork, exec, wait, exit,
    kill, timer, sleep, mknod, msgget, msgsnd, msgrcv, msgctl, semget, semctl, semop,
    socket, bind, listen, accept, connect, sigaction,
};
Family family_of(std::string_view call);

enum class Kind {
    call,     // a system call, with its arguments, result and duration
    signal,   // "--- SIGINT {si_signo=SIGINT, ...} ---": a signal delivered to the process
    stopped,  // "--- stopped by SIGSTOP ---"
    exited,   // "+++ exited with 0 +++"
    killed,   // "+++ killed by SIGPIPE +++"
};

struct Event {
    Kind kind = Kind::call;
    int pid = 0;            // the task (process or thread) the line belongs to
    Micros start = 0;       // when the call was entered, or when the line was written
    Micros duration = 0;    // strace's <...> figure; 0 when it printed none
    Family family = Family::other;
    std::string name;       // call name; signal name for signal/stopped/killed; "" for exited
    std::string args;       // between the call's parentheses, or inside the signal's braces
    std::string result;     // after " = ": "3</dir/myfifo>", "-1 ENOENT (No such ...)", "?"
    int status = 0;         // exit status for Kind::exited
    bool resumed = true;    // false for a call whose end the trace does not hold
    std::string line;       // the traced text (both halves joined for a split call)
    int file = 0;           // which trace file it came from
    std::size_t order = 0;  // position in its file, to keep equal times in file order

    Micros end() const { return start + duration; }
    // The leading integer of the result (3 for "3</x>", -1 for "-1 EAGAIN ..."); none for "?".
    std::optional<long long> return_value() const;
    // Whether the call ended in an error; a call still running ("?") or interrupted by a
    // signal ("? ERESTARTSYS") has not failed.
    bool failed() const;
    bool interrupted() const;
};


// What a descriptor refers to, as strace -yy prints it after the descriptor's number.
struct Endpoint {
    enum class Type { none, pipe, path, socket, other } type = Type::none;
    std::string id;    // pipe inode, file path, or the socket's own inode
    std::string peer;  // a connected socket's partner inode
    std::string label() const;  // short text for the chart: "pipe", "myfifo", "socket"
    // One key per object that data flows through: a pipe or FIFO, or one direction of a
    // socket connection (from, to).
    std::string channel_written() const;
    std::string channel_read() const;
};

// A descriptor argument: "3</dir/myfifo>", "4<pipe:[1234]>", "5<UNIX-STREAM:[7->8]>".
struct Descriptor {
    int fd = -1;
    Endpoint endpoint;
};

// The integer text starts with (decimal, or hexadecimal after "0x"); none when it starts
// with something else.
std::optional<long long> leading_integer(std::string_view text);

// Calls visit(i, c) for each character of text outside the C strings strace prints ("...",
// with backslash escapes), in order, until visit returns true; returns that position, or npos.
template <class Visit>
std::size_t scan_unquoted(std::string_view text, Visit visit)
{
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (visit(i, c)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Splits a call's argument text at its top-level commas (outside quotes and brackets).
std::vector<std::string_view> split_args(std::string_view args);
// Reads a descriptor with its decoration; fd -1 when text does not start with one.
Descriptor parse_descriptor(std::string_view text);
// Every decorated descriptor anywhere in text (the sets of select, the pair of pipe).
std::vector<Descriptor> descriptors_in(std::string_view text);
// The value of a quoted C string as strace prints it ("a\n\0"), escapes undone; a string
// cut short ("..."...) gives what was shown.
std::string unquote(std::string_view quoted);

}  // namespace timeline
