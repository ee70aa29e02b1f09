// The event model of a timeline: what strace recorded, one entry per system call, signal or
// exit, merged from any number of trace files and sorted by time. The parser fills every
// field; nothing after it reads strace's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace timeline {

// Microseconds: absolute times since the epoch, or durations. The parser keeps every time
// below max_micros, so that a start plus a duration never overflows.
using Micros = std::int64_t;
inline constexpr Micros max_micros = 1'000'000'000'000'000'000;  // about 31,700 years

// System calls grouped by what they do, so that the names of every architecture (open and
// openat, dup2 and dup3, pipe and pipe2, accept and accept4, fork and clone3) count alike.
enum class Family {
    other, open, pipe, dup, fcntl, close, read, write, select, fork, exec, wait, exit,
    kill, timer, sleep, pause, mknod, msgget, msgsnd, msgrcv, msgctl, semget, semctl, semop,
    socket, bind, listen, accept, connect, sigaction, restart,
};
Family family_of(std::string_view call);

enum class Kind {
    call,     // a system call, with its arguments, result and duration
    signal,   // "--- SIGINT {si_signo=SIGINT, ...} ---": a signal delivered to the process
    stopped,  // "--- stopped by SIGSTOP ---"
    exited,   // "+++ exited with 0 +++"
    killed,   // "+++ killed by SIGPIPE +++"
};

// What a descriptor refers to, interned: every pipe, path and socket the trace names once.
using ObjectId = std::uint32_t;
inline constexpr ObjectId no_object = 0;

struct Object {
    enum class Type { none, pipe, path, socket, other } type = Type::none;
    std::string id;              // pipe inode, file path, or the socket's own inode
    ObjectId peer = no_object;   // a connected socket's partner
};

class Objects {
public:
    Objects() : list_(1) {}
    ObjectId intern(Object::Type type, const std::string& id);
    const Object& operator[](ObjectId object) const { return list_[object < list_.size() ? object : 0]; }
    Object& at(ObjectId object) { return list_[object < list_.size() ? object : 0]; }
    std::size_t size() const { return list_.size(); }
    // Short text for the chart: "pipe", "myfifo", "socket".
    std::string label(ObjectId object) const;
    // Where bytes written into (or read from) an object wait: the object itself for a pipe
    // or a FIFO, the receiving socket of a connection; none when unknown.
    ObjectId channel_written(ObjectId object) const;
    ObjectId channel_read(ObjectId object) const;
    // A terminal or another device: printed lines and keys, never a channel between
    // processes.
    bool is_device(ObjectId object) const;

private:
    std::vector<Object> list_;
    std::unordered_map<std::string, ObjectId> index_;
};

// What select or poll reported of a descriptor it watched: nothing, readable (select's "in
// [3]", poll's POLLIN), or hung up (poll's POLLHUP: no write end left).
enum class Ready : std::uint8_t { no, readable, hung_up };

struct Descriptor {
    int fd = -1;
    ObjectId object = no_object;
    Ready ready = Ready::no;
};

// A piece of the event's traced line.
struct Span {
    std::uint32_t at = 0, length = 0;
};

enum class Access : std::uint8_t { none, read, write, read_write };

struct Event {
    Kind kind = Kind::call;
    Family family = Family::other;
    bool resumed = true;      // false for a call whose end the trace does not hold
    bool failed = false;      // it returned an error ("-1 ENOENT ...")
    bool interrupted = false; // a signal interrupted it ("? ERESTARTSYS", EINTR)
    bool has_value = false;   // it returned a number (not "?")
    Access access = Access::none;  // how an open opened
    bool cloexec = false;     // O_CLOEXEC on an open, pipe or dup3
    bool nonblocking = false; // O_NONBLOCK, IPC_NOWAIT, WNOHANG
    bool thread = false;      // a clone that made a thread
    bool directory = false;   // O_DIRECTORY on an open
    // The task (process or thread) the line belongs to: its pid, or for a task that got a pid
    // an earlier task of the recording had held, a number of its own (see task_id).
    int pid = 0;
    int file = 0;             // which trace file it came from
    int status = 0;           // exit status for Kind::exited
    int sender = 0;           // a signal's si_pid; 0 when it names none
    std::size_t order = 0;    // position in its file, to keep equal times in file order
    Micros start = 0;         // when the call was entered, or when the line was written
    // strace's <...> figure; 0 when it printed none. For a call split in two by other lines,
    // at least until its second half's stamp.
    Micros duration = 0;
    long long value = 0;      // the number returned (3 for "3</x>", -1 for "-1 EAGAIN ...")
    // A number the lesson is about: the queue or set of msgsnd/msgrcv/semop/semctl, the target
    // of kill, the pid of a wait, the seconds of a sleep or a timer (in microseconds), the
    // address a futex call waits on, the word a new thread's exit clears (its clone's
    // child_tid, with CLONE_CHILD_CLEARTID).
    long long number = 0;
    // A second one: the type of a message (sent or received) or asked for by msgrcv (in
    // number2), the thread of tgkill, the value a futex wait expects. In type, 1 for a
    // msgget that made a new queue (IPC_PRIVATE, or IPC_CREAT with IPC_EXCL).
    long long type = 0, number2 = 0;
    Descriptor fd;            // the descriptor the call acts on (its first argument)
    Descriptor returned;      // the descriptor it returned (open, accept, dup, socket)
    std::vector<Descriptor> fds;  // the ends of a pipe, the watched set of select or poll
    std::string text;         // the bytes read or written, a message's text, a path (unescaped)
    std::string line;         // the traced text (both halves joined for a split call)
    Span name_span;           // call name; signal name for signal/stopped/killed
    Span result_span;         // after " = ": "3</dir/myfifo>", "-1 ENOENT (No such ...)", "?"
    Span error_span;          // "ENOENT", "ERESTARTSYS"
    Span word_span;           // kill's or sigaction's signal, a command (IPC_RMID), a timer's kind
    Span detail_span;         // sigaction's new action (SIG_IGN, SIG_DFL, a handler's address);
                              // a signal's si_code; the call a restart_syscall resumes

    std::string_view piece(Span span) const;
    std::string_view name() const { return piece(name_span); }
    std::string_view result() const { return piece(result_span); }
    std::string_view error() const { return piece(error_span); }
    std::string_view word() const { return piece(word_span); }
    std::string_view detail() const { return piece(detail_span); }
    Micros end() const { return start + duration; }
    bool is_call(Family f) const { return kind == Kind::call && family == f; }
    // futex (futex_time64 on 32-bit machines): the C library's locks and the wait of a join.
    bool is_futex() const { return kind == Kind::call && (name() == "futex" || name() == "futex_time64"); }
    // A call that completed with a result (neither failed, cut short, nor interrupted).
    bool succeeded() const { return kind == Kind::call && resumed && has_value && !failed; }
};

// A pid freed by an ended task can be given to a new one within one recording. The later
// task is told apart by a number of its own: its pid plus a multiple of task_stride, which
// is above every pid Linux gives (at most 2^22).
inline constexpr int task_stride = 1 << 23;
inline constexpr int max_generation = 255;  // keeps the numbers within an int
// The pid the kernel gave the task.
inline long long os_pid(long long task) { return task >= task_stride ? task % task_stride : task; }
inline int task_id(int pid, int generation) { return pid + generation * task_stride; }

// Text from the trace made safe to show on a terminal: control characters and bytes that
// are not UTF-8 escaped as strace escapes them ("\n", "\33", "\377").
std::string printable(std::string_view text);
// The length of the valid UTF-8 sequence that starts text[i] (1 for ASCII), or 0.
std::size_t utf8_length(std::string_view text, std::size_t i);

}  // namespace timeline
