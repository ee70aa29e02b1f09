#include "matcher.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace timeline {

std::string_view kind_name(ArrowKind kind)
{
    switch (kind) {
    case ArrowKind::data: return "data";
    case ArrowKind::eof: return "eof";
    case ArrowKind::ready: return "ready";
    case ArrowKind::open: return "open";
    case ArrowKind::message: return "message";
    case ArrowKind::connect: return "connect";
    case ArrowKind::semaphore: return "semaphore";
    case ArrowKind::room: return "room";
    case ArrowKind::signal: return "signal";
    case ArrowKind::fork: return "fork";
    case ArrowKind::wait: return "wait";
    case ArrowKind::join: return "join";
    }
    return {};
}

std::string_view relation_name(Relation relation)
{
    switch (relation) {
    case Relation::wake: return "wake";
    case Relation::handover: return "handover";
    case Relation::birth: return "birth";
    case Relation::delivery: return "delivery";
    }
    return {};
}

bool matched_at_end(const Event& event)
{
    switch (event.family) {
    case Family::read:
    case Family::msgrcv:
    case Family::accept:
    case Family::wait:
    case Family::select:
    case Family::semop:
        return event.kind == Kind::call;
    default:
        return event.is_futex();
    }
}

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
// What a pipe or FIFO holds before a write blocks (the kernel's default), what a local
// stream socket lets a sender queue, and a System V queue's default size in bytes.
constexpr long long pipe_capacity = 65'536;
constexpr long long socket_capacity = 212'992;
constexpr long long queue_capacity = 16'384;

// A number of bytes one call moved, as the kernel bounds it (no call moves more than 2 GiB),
// so that sums of them never overflow whatever a trace claims; a sum stops at 2^62.
long long size_of(long long bytes) { return std::clamp<long long>(bytes, 0, 1LL << 40); }
long long plus(long long total, long long bytes) { return std::min(total + size_of(bytes), 1LL << 62); }

// A first-in first-out list that frees what it has passed.
template <class T>
class Queue {
public:
    bool empty() const { return head_ == items_.size(); }
    T& front() { return items_[head_]; }
    void push(T item) { items_.push_back(std::move(item)); }
    void pop()
    {
        if (++head_ == items_.size() || (head_ > 1024 && head_ * 2 > items_.size())) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }
    void clear()
    {
        items_.clear();
        head_ = 0;
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

class Matcher {
public:
    Matcher(const std::vector<Event>& events, const Objects& objects, const Processes& processes)
        : events_(events), objects_(objects), processes_(processes), objects_state_(objects.size())
    {
        matches_.waited.assign(events.size(), false);
        taken_early_.assign(events.size(), 0);
        for (std::size_t i = 0; i < events.size(); ++i) {
            first_event_.try_emplace(events[i].pid, i);
            const Event& e = events[i];
            if (e.kind == Kind::call && e.family == Family::write && e.resumed && !e.failed && e.value > 0)
                if (const ObjectId channel = objects.channel_written(e.fd.object); channel != no_object)
                    writes_by_start_[channel].push_back(i);
        }
        for (auto& [channel, writes] : writes_by_start_)
            std::stable_sort(writes.begin(), writes.end(),
                             [&](std::size_t a, std::size_t b) { return events[a].start < events[b].start; });
        find_restarts();
    }

    Matches run()
    {
        std::vector<std::pair<Micros, std::size_t>> steps;
        steps.reserve(events_.size());
        for (std::size_t i = 0; i < events_.size(); ++i)
            steps.emplace_back(matched_at_end(events_[i]) ? events_[i].end() : events_[i].start, i);
        std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& step : steps)
            take(step.second);
        std::stable_sort(matches_.arrows.begin(), matches_.arrows.end(), [&](const Arrow& a, const Arrow& b) {
            return events_[a.from].start < events_[b.from].start;
        });
        return std::move(matches_);
    }

private:
    struct Entry {
        ObjectId object = no_object;
        bool reads = false, writes = false, cloexec = false;
    };
    using Table = std::unordered_map<int, Entry>;
    struct Bytes {
        std::size_t event;
        long long left;
    };
    // What the matcher knows of one object (a pipe, a FIFO, a socket).
    struct State {
        int readers = 0, writers = 0;  // ends held, by every process and thread
        std::size_t last_writer_gone = none;
        Queue<Bytes> unread;            // bytes written and not yet read, oldest first
        long long unread_bytes = 0;
        std::vector<std::size_t> writes;  // every write, for select and poll
        std::vector<std::size_t> waiting_opens[2];  // FIFO opens waiting for a reader [0], a writer [1]
        std::size_t connect = none;     // the connect of this (connecting) socket
        std::size_t full_write = none;  // a write waiting for room, when the object was full
    };
    struct Message {
        std::size_t event;
        long long bytes;
    };
    struct BlockedSend {
        std::size_t event;
        bool inferred;  // the books do not show the queue full (see on_msgsnd)
    };
    struct MessageQueue {
        std::unordered_map<long long, Queue<std::size_t>> by_type;
        long long bytes = 0;
        bool made_here = false;  // created within the recording: its books are complete
        std::vector<BlockedSend> blocked;  // sends that may be waiting for room, oldest first
    };
    struct KillKey {
        int sender;  // the sending process
        long long target;
        std::string signal;
        bool operator==(const KillKey&) const = default;
    };
    struct KillHash {
        std::size_t operator()(const KillKey& k) const
        {
            const auto mixed = static_cast<unsigned long long>(k.target) * 31 + static_cast<unsigned>(k.sender);
            return std::hash<unsigned long long>()(mixed) ^ std::hash<std::string>()(k.signal);
        }
    };

    void arrow(std::size_t from, std::size_t to, ArrowKind kind, Relation relation, bool inferred = false)
    {
        matches_.arrows.push_back({from, to, kind, relation, inferred});
    }

    // A call a signal interrupted ("? ERESTARTSYS") that the process then made again on the
    // same descriptor (the kernel restarts it, or the C library does after EINTR) is one
    // wait: the second waits since the first began.
    void find_restarts()
    {
        waiting_since_.resize(events_.size());
        std::unordered_map<int, std::size_t> interrupted;  // by task: its call cut by a signal
        for (std::size_t i = 0; i < events_.size(); ++i) {
            const Event& e = events_[i];
            waiting_since_[i] = e.start;
            if (e.kind != Kind::call)
                continue;
            const auto found = interrupted.find(e.pid);
            if (found != interrupted.end()) {
                const Event& first = events_[found->second];
                const bool again = first.family == e.family && first.fd.fd == e.fd.fd && first.name() == e.name();
                if (again)
                    waiting_since_[i] = waiting_since_[found->second];
                if (again || e.name() != "rt_sigreturn")
                    interrupted.erase(found);
            }
            if (e.interrupted)
                interrupted[e.pid] = i;
        }
    }

    // A release of a call that began before it woke the call; a call that began after found
    // what it took already there: a hand-over.
    void release(std::size_t from, std::size_t to, ArrowKind kind)
    {
        const Event& taker = events_[to];
        const bool woke = events_[from].start > waiting_since_[to] && !taker.nonblocking;
        arrow(from, to, kind, woke ? Relation::wake : Relation::handover);
        if (woke)
            matches_.waited[to] = true;
    }

    State& state(ObjectId object)
    {
        if (object >= objects_state_.size())
            objects_state_.resize(object + 1);
        return objects_state_[object];
    }
    int tgid(int pid) const { return processes_.tgid_of(pid); }
    Table& table(int pid) { return tables_[tgid(pid)]; }

    // ---- Descriptor tables ----

    void hold(Table& fds, int fd, Entry entry)
    {
        if (fd < 0 || entry.object == no_object)
            return;
        drop(fds, fd, std::nullopt);
        State& s = state(entry.object);
        s.readers += entry.reads;
        s.writers += entry.writes;
        fds[fd] = entry;
    }

    // Forgets a descriptor; when it was the last write end of its object, the event that
    // dropped it is what a reader's end of file waits for; when it was the last end of a
    // FIFO, the kernel drops the bytes left in it.
    void drop(Table& fds, int fd, std::optional<std::size_t> by)
    {
        const auto found = fds.find(fd);
        if (found == fds.end())
            return;
        const Entry entry = found->second;
        fds.erase(found);
        State& s = state(entry.object);
        s.readers -= entry.reads;
        s.writers -= entry.writes;
        if (entry.writes && s.writers <= 0 && by)
            s.last_writer_gone = *by;
        if (s.readers <= 0 && s.writers <= 0 && objects_[entry.object].type != Object::Type::socket) {
            s.unread.clear();
            s.unread_bytes = 0;
        }
    }

    void release_all(int pid, std::size_t by, bool only_cloexec = false)
    {
        Table& fds = table(pid);
        std::vector<int> numbers;
        for (const auto& [fd, entry] : fds)
            if (!only_cloexec || entry.cloexec)
                numbers.push_back(fd);
        for (const int fd : numbers)
            drop(fds, fd, by);
    }

    // ---- One handler per family ----

    void take(std::size_t i)
    {
        const Event& e = events_[i];
        switch (e.kind) {
        case Kind::exited:
        case Kind::killed:
            on_end(i);
            return;
        case Kind::signal:
            on_signal(i);
            return;
        case Kind::stopped:
            return;
        case Kind::call:
            break;
        }
        judge_wait(i);
        if (!e.resumed || e.failed || (!e.has_value && e.family != Family::exit && e.family != Family::exec))
            return;  // interrupted, failed, or still running when the trace ended
        if (e.is_futex()) {
            on_futex(i);
            return;
        }
        switch (e.family) {
        case Family::pipe: on_pipe(i); break;
        case Family::socket: on_socket(i); break;
        case Family::open: on_open(i); break;
        case Family::dup: on_dup(i); break;
        case Family::fcntl: on_fcntl(i); break;
        case Family::close: drop(table(e.pid), e.fd.fd, i); break;
        case Family::fork: on_fork(i); break;
        case Family::exec: release_all(e.pid, i, true); break;
        case Family::exit: on_exit_call(i); break;
        case Family::write: on_write(i); break;
        case Family::read: on_read(i); break;
        case Family::select: on_select(i); break;
        case Family::msgget:
            if (e.type == 1)
                queues_[e.value].made_here = true;
            break;
        case Family::msgsnd: on_msgsnd(i); break;
        case Family::msgrcv: on_msgrcv(i); break;
        case Family::semop: on_semop(i); break;
        case Family::connect: on_connect(i); break;
        case Family::accept: on_accept(i); break;
        case Family::wait: on_wait(i); break;
        case Family::kill: on_kill(i); break;
        case Family::timer: on_timer(i); break;
        case Family::sigaction:
            if (e.word() == "SIGCHLD" && !e.detail().empty()) {
                if (e.detail() == "SIG_IGN" || e.detail() == "SIG_DFL")
                    catches_child_.erase(tgid(e.pid));
                else
                    catches_child_.insert(tgid(e.pid));
            }
            break;
        default: break;
        }
    }

    void on_pipe(std::size_t i)
    {
        const Event& e = events_[i];
        if (e.fds.size() < 2)
            return;
        hold(table(e.pid), e.fds[0].fd, {e.fds[0].object, true, false, e.cloexec});
        hold(table(e.pid), e.fds[1].fd, {e.fds[1].object, false, true, e.cloexec});
    }

    void on_socket(std::size_t i)
    {
        const Event& e = events_[i];
        for (const Descriptor& d : e.fds)
            hold(table(e.pid), d.fd, {d.object, true, true, false});
        if (e.returned.fd >= 0)
            hold(table(e.pid), e.returned.fd, {e.returned.object, true, true, false});
    }

    void on_open(std::size_t i)
    {
        const Event& e = events_[i];
        const ObjectId object = e.returned.object;
        if (objects_[object].type != Object::Type::path || objects_.is_device(object)) {
            hold(table(e.pid), e.returned.fd, {object, e.access != Access::write, e.access != Access::read, e.cloexec});
            return;
        }
        State& s = state(object);
        const bool reads = e.access != Access::write, writes = e.access != Access::read;
        // The open of one end releases the opens waiting for it at the other.
        for (const int side : {0, 1}) {
            if (!(side == 0 ? reads : writes))
                continue;
            for (const std::size_t w : s.waiting_opens[side])
                if (events_[w].end() >= e.start && events_[w].pid != e.pid)
                    release(i, w, ArrowKind::open);
            s.waiting_opens[side].clear();
        }
        // An open of one end, with no other end open and without O_NONBLOCK, waits for one.
        if (e.access != Access::read_write && !e.nonblocking && (reads ? s.writers : s.readers) == 0)
            s.waiting_opens[reads ? 1 : 0].push_back(i);
        hold(table(e.pid), e.returned.fd, {object, reads, writes, e.cloexec});
    }

    void on_dup(std::size_t i)
    {
        const Event& e = events_[i];
        Table& fds = table(e.pid);
        const auto found = fds.find(e.fd.fd);
        Entry copy = found != fds.end() ? found->second : Entry{e.fd.object, true, true, false};
        copy.cloexec = e.cloexec;
        if (e.value <= std::numeric_limits<int>::max())
            hold(fds, static_cast<int>(e.value), copy);
    }

    void on_fcntl(std::size_t i)
    {
        const Event& e = events_[i];
        if (e.word().starts_with("F_DUPFD")) {
            on_dup(i);
        } else if (e.word() == "F_SETFD") {
            Table& fds = table(e.pid);
            if (const auto found = fds.find(e.fd.fd); found != fds.end())
                found->second.cloexec = e.cloexec;
        }
    }

    void on_fork(std::size_t i)
    {
        const Event& e = events_[i];
        if (e.value <= 0 || e.value > std::numeric_limits<int>::max())
            return;
        const int child = static_cast<int>(e.value);
        if (!e.thread) {
            Table copy = table(e.pid);
            for (const auto& [fd, entry] : copy) {
                state(entry.object).readers += entry.reads;
                state(entry.object).writers += entry.writes;
            }
            tables_[child] = std::move(copy);
        }
        if (e.thread && e.number != 0)
            cleared_at_exit_[{tgid(e.pid), e.number}] = child;
        if (const auto first = first_event_.find(child); first != first_event_.end())
            arrow(i, first->second, ArrowKind::fork, Relation::birth);
    }

    // exit_group ends the process and lets go of its descriptors here, before strace reports
    // its end; exit ends one thread only (pthread_exit, even in main), and the process's
    // descriptors stay with its other threads.
    void on_exit_call(std::size_t i)
    {
        const Event& e = events_[i];
        if (e.name() == "exit_group")
            release_all(e.pid, i);
        else
            thread_exits_[e.pid] = i;
    }

    void on_end(std::size_t i)
    {
        const Event& e = events_[i];
        exits_[e.pid] = i;
        thread_exits_.try_emplace(e.pid, i);
        if (tgid(e.pid) == e.pid)
            release_all(e.pid, i);
    }

    void on_write(std::size_t i)
    {
        const Event& e = events_[i];
        Table& fds = table(e.pid);
        // A descriptor the process had from before the trace began (a shell's pipe).
        if (e.fd.fd >= 0 && !fds.contains(e.fd.fd))
            hold(fds, e.fd.fd, {e.fd.object, false, true, false});
        const ObjectId channel = objects_.channel_written(e.fd.object);
        if (channel == no_object || e.value <= 0)
            return;
        State& s = state(channel);
        // A read may have taken some of these bytes already (see take_early).
        const long long left = size_of(e.value) - taken_early_[i];
        if (left > 0) {
            s.unread.push({i, left});
            s.unread_bytes = plus(s.unread_bytes, left);
        }
        s.writes.push_back(i);
        if (matches_.waited[i])
            s.full_write = i;
    }

    void on_read(std::size_t i)
    {
        const Event& e = events_[i];
        const ObjectId channel = objects_.channel_read(e.fd.object);
        if (channel == no_object)
            return;
        State& s = state(channel);
        if (e.value == 0) {
            // End of file: no write end left, in any process or thread.
            const ObjectId writer = objects_[channel].type == Object::Type::socket ? objects_[channel].peer : channel;
            const State& w = state(writer);
            if (w.writers <= 0 && w.last_writer_gone != none && events_[w.last_writer_gone].pid != e.pid)
                release(w.last_writer_gone, i, ArrowKind::eof);
            return;
        }
        // The bytes a read takes are the oldest ones written; the write that gave the first
        // of them is the one that released the read.
        long long bytes = size_of(e.value);
        std::optional<std::size_t> source;
        while (bytes > 0 && !s.unread.empty()) {
            Bytes& front = s.unread.front();
            if (!source)
                source = front.event;
            const long long taken = std::min(bytes, front.left);
            front.left -= taken;
            bytes -= taken;
            s.unread_bytes -= taken;
            if (front.left == 0)
                s.unread.pop();
        }
        if (bytes > 0)
            take_early(channel, i, bytes, !source);
        if (source && events_[*source].pid != e.pid)
            release(*source, i, ArrowKind::data);
        // A writer blocked on the full object goes on once a read has made room. The two
        // calls have two tracers: on a busy machine the write's end can be stamped a little
        // before the end of the read that made its room. The kernel's order is certain (the
        // write could not return before the read took bytes), so within the tracers' skew the
        // read released it, and the write's end moves to just after the read's
        // (Matches::crossed), so that the arrow goes forward in time.
        if (s.full_write != none) {
            const Event& writer = events_[s.full_write];
            if (writer.pid != e.pid && writer.start < e.end() && e.end() - writer.end() <= tracer_skew) {
                arrow(i, s.full_write, ArrowKind::room, Relation::wake);
                if (e.end() > writer.end())
                    matches_.crossed.emplace_back(s.full_write, e.end() + 1);
            }
            s.full_write = none;
        }
    }

    // Each process has its own tracer, which stamps a call when it gets to it: on a busy machine
    // the stamp of a write can fall a little after the end of the read that took its bytes.
    // Bytes a read returned that no earlier write holds come from the next writes into the
    // channel, if they start within a few milliseconds of the read's end (later than that, the
    // bytes were written before the recording began). Those writes are used up, so that no
    // later read is credited with them. The kernel's order is certain: the write began before
    // the read that returned its bytes ended. Where the first of those writes released the
    // read (credit: no earlier write gave it bytes), the arrow is drawn, and the read's end
    // is moved to just after the write's start (Matches::crossed), a few milliseconds at most.
    void take_early(ObjectId channel, std::size_t i, long long bytes, bool credit)
    {
        const Event& e = events_[i];
        const auto found = writes_by_start_.find(channel);
        if (found == writes_by_start_.end())
            return;
        const auto& writes = found->second;
        std::size_t& next = early_cursor_[channel];
        while (next < writes.size() && events_[writes[next]].start <= e.end())
            ++next;  // taken in order already, at their start
        for (std::size_t k = next; bytes > 0 && k < writes.size(); ++k) {
            const std::size_t w = writes[k];
            if (events_[w].start - e.end() > tracer_skew)
                break;
            const long long taken = std::min(bytes, size_of(events_[w].value) - taken_early_[w]);
            if (taken <= 0)
                continue;
            taken_early_[w] += taken;
            bytes -= taken;
            if (credit && events_[w].pid != e.pid) {
                release(w, i, ArrowKind::data);
                matches_.crossed.emplace_back(i, events_[w].start + 1);
            }
            credit = false;
        }
    }

    // A select or poll that returned: the first write, made while it waited, into one of the
    // descriptors it watched.
    void on_select(std::size_t i)
    {
        const Event& e = events_[i];
        if (e.value <= 0)
            return;
        std::optional<std::size_t> first;
        for (const Descriptor& watched : e.fds) {
            const ObjectId channel = objects_.channel_read(watched.object);
            if (channel == no_object)
                continue;
            const auto& writes = state(channel).writes;
            auto w = std::lower_bound(writes.begin(), writes.end(), e.start,
                                      [&](std::size_t write, Micros at) { return events_[write].start < at; });
            for (; w != writes.end() && events_[*w].start <= e.end(); ++w) {
                if (events_[*w].pid != e.pid) {
                    if (!first || events_[*w].start < events_[*first].start)
                        first = *w;
                    break;
                }
            }
        }
        if (first)
            release(*first, i, ArrowKind::ready);
        else
            find_hangup(i);
    }

    // A select or poll that no write released: a watched pipe, FIFO or socket whose last
    // write end had gone, in every process and thread, hung up. poll says so (POLLHUP); select
    // only reports the descriptor readable, which with no byte left unread is the end of file.
    // The close (or the end of the process that held the end) released it.
    void find_hangup(std::size_t i)
    {
        const Event& e = events_[i];
        const bool polled = e.name() == "poll" || e.name() == "ppoll" || e.name() == "ppoll_time64";
        for (const Descriptor& watched : e.fds) {
            const ObjectId channel = objects_.channel_read(watched.object);
            if (channel == no_object)
                continue;
            if (watched.ready != (polled ? Ready::hung_up : Ready::readable))
                continue;
            if (!polled && state(channel).unread_bytes > 0)
                continue;
            const ObjectId writer = objects_[channel].type == Object::Type::socket ? objects_[channel].peer : channel;
            const State& w = state(writer);
            if (w.writers <= 0 && w.last_writer_gone != none && events_[w.last_writer_gone].pid != e.pid) {
                release(w.last_writer_gone, i, ArrowKind::eof);
                return;
            }
        }
    }

    // A send without IPC_NOWAIT waits while its message does not fit in the queue. When the
    // books (every send and receive since the queue was made) show it full, it waited; when
    // they cannot (the queue is older than the recording, and may have been filled before),
    // a send that lasted waited_from or more may have: either is released by the first
    // receive, by another task, that began while it was still in the call (on_msgrcv), and
    // the second is marked as inferred.
    void on_msgsnd(std::size_t i)
    {
        const Event& e = events_[i];
        MessageQueue& q = queues_[e.number];
        const bool full = plus(q.bytes, e.number2) > queue_capacity;
        if (!e.nonblocking && (full || (!q.made_here && e.duration >= waited_from)))
            q.blocked.push_back({i, !full});
        q.by_type[e.type].push(i);
        q.bytes = plus(q.bytes, e.number2);
    }

    void make_room(MessageQueue& q, std::size_t i, std::size_t taken)
    {
        const Event& e = events_[i];
        // Sends that returned before this receive began were released by something else, or
        // by a receive whose stamp (by another tracer) falls after their return, which no
        // arrow can show forward in time.
        std::erase_if(q.blocked, [&](const BlockedSend& b) { return events_[b.event].end() < e.start; });
        for (auto b = q.blocked.begin(); b != q.blocked.end(); ++b) {
            const Event& send = events_[b->event];
            if (send.start < e.start && send.pid != e.pid && b->event != taken) {
                arrow(i, b->event, ArrowKind::room, Relation::wake, b->inferred);
                matches_.waited[b->event] = true;
                q.blocked.erase(b);
                return;
            }
        }
    }

    // The message msgrcv took is the oldest of the type it received (whatever its type
    // argument asked: the kernel picks by type, and in order within one). A text that
    // differs from the send's is a message put there by another run.
    void on_msgrcv(std::size_t i)
    {
        const Event& e = events_[i];
        MessageQueue& q = queues_[e.number];
        const auto found = q.by_type.find(e.type);
        if (found == q.by_type.end() || found->second.empty()) {
            make_room(q, i, none);
            return;
        }
        const std::size_t send = found->second.front();
        const Event& sent = events_[send];
        if (!sent.text.empty() && !e.text.empty() && sent.text != e.text) {
            make_room(q, i, none);
            return;
        }
        // The send whose message this is was in the queue already: it is not the one the
        // room was made for.
        make_room(q, i, send);
        found->second.pop();
        q.bytes = std::max(0LL, q.bytes - size_of(sent.number2));
        release(send, i, ArrowKind::message);
    }

    // A semop that lowered a semaphore (or waited for zero), released by another process's
    // semop raising the same semaphore while it waited.
    void on_semop(std::size_t i)
    {
        const Event& e = events_[i];
        auto& raises = raises_[{e.number, e.number2}];
        if (e.type > 0) {
            raises.push_back(i);
            return;
        }
        auto r = std::lower_bound(raises.begin(), raises.end(), e.start,
                                  [&](std::size_t raise, Micros at) { return events_[raise].start < at; });
        for (; r != raises.end() && events_[*r].start <= e.end(); ++r) {
            if (events_[*r].pid != e.pid) {
                release(*r, i, ArrowKind::semaphore);
                return;
            }
        }
    }

    void on_connect(std::size_t i)
    {
        const Event& e = events_[i];
        if (e.fd.object != no_object)
            state(e.fd.object).connect = i;
    }

    void on_accept(std::size_t i)
    {
        const Event& e = events_[i];
        hold(table(e.pid), e.returned.fd, {e.returned.object, true, true, false});
        const ObjectId peer = objects_[e.returned.object].peer;
        if (peer == no_object)
            return;
        if (const std::size_t connect = state(peer).connect; connect != none)
            release(connect, i, ArrowKind::connect);
    }

    void on_wait(std::size_t i)
    {
        const Event& e = events_[i];
        const long long child = e.name() == "waitid" ? e.number2 : e.value;
        if (child <= 0 || child > std::numeric_limits<int>::max())
            return;
        if (const auto found = exits_.find(static_cast<int>(child)); found != exits_.end())
            release(found->second, i, ArrowKind::wait);
    }

    void on_kill(std::size_t i)
    {
        const Event& e = events_[i];
        // tgkill and rt_tgsigqueueinfo name a thread; the others a process, or a group (<= 0).
        const bool to_thread = e.name() == "tgkill" || e.name() == "rt_tgsigqueueinfo";
        const long long target = to_thread ? e.number2 : e.number;
        KillKey key{tgid(e.pid), target <= 0 ? 0 : target, std::string(e.word())};
        if (target <= 0)
            group_kills_[key] = i;
        else
            kills_[key].push(i);
    }

    // Which of a process's timers sends which signal: alarm and setitimer's ITIMER_REAL send
    // SIGALRM, ITIMER_VIRTUAL SIGVTALRM, ITIMER_PROF SIGPROF; a POSIX timer the signal its
    // creation named, marked SI_TIMER.
    static std::string timer_of(const Event& e)
    {
        if (e.name() == "alarm" || e.word() == "ITIMER_REAL")
            return "SIGALRM";
        if (e.word() == "ITIMER_VIRTUAL")
            return "SIGVTALRM";
        if (e.word() == "ITIMER_PROF")
            return "SIGPROF";
        return "SI_TIMER";
    }

    void on_timer(std::size_t i)
    {
        timers_[{tgid(events_[i].pid), timer_of(events_[i])}] = i;
    }

    // A signal delivered: the one kill that sent it, used up (matched by sender, target and
    // signal), a group kill, or for a signal that no process sent, the timer that fired.
    void on_signal(std::size_t i)
    {
        const Event& e = events_[i];
        const std::string signal(e.name());
        const int target_tgid = tgid(e.pid);
        // SIGCHLD from the kernel: the child's end sent it. It reaches a process only when the
        // process catches it (by default it is discarded, and strace alone shows it).
        if (e.detail() == "CLD_EXITED" || e.detail() == "CLD_KILLED" || e.detail() == "CLD_DUMPED") {
            const auto found = exits_.find(e.sender);
            if (found != exits_.end() && catches_child_.contains(target_tgid))
                arrow(found->second, i, ArrowKind::signal, Relation::delivery);
            return;
        }
        if (e.sender > 0) {
            for (const long long target : {static_cast<long long>(e.pid), static_cast<long long>(target_tgid)}) {
                const auto found = kills_.find({e.sender, target, signal});
                if (found != kills_.end() && !found->second.empty()) {
                    arrow(found->second.front(), i, ArrowKind::signal, Relation::delivery);
                    found->second.pop();
                    return;
                }
            }
            if (const auto found = group_kills_.find({e.sender, 0, signal}); found != group_kills_.end())
                arrow(found->second, i, ArrowKind::signal, Relation::delivery);
            return;
        }
        const std::string timer = e.detail() == "SI_TIMER" ? "SI_TIMER" : signal;
        if (const auto found = timers_.find({target_tgid, timer}); found != timers_.end())
            arrow(found->second, i, ArrowKind::signal, Relation::delivery);
    }

    // pthread_join waits in futex on the word that its thread's clone named (child_tid, with
    // CLONE_CHILD_CLEARTID), until the kernel clears the word and wakes its waiters as the
    // thread exits. A FUTEX_WAIT on that word that returned 0, having begun before the
    // thread's exit and ended after it, was woken by that exit; one that found the word
    // cleared already returned EAGAIN at once (and is failed). Every other futex call is the
    // C library's locking: housekeeping, never a wait.
    void on_futex(std::size_t i)
    {
        const Event& e = events_[i];
        if (!e.word().starts_with("FUTEX_WAIT") || e.value != 0 || e.number == 0)
            return;
        const auto word = cleared_at_exit_.find({tgid(e.pid), e.number});
        if (word == cleared_at_exit_.end() || word->second == e.pid)
            return;
        const auto exit = thread_exits_.find(word->second);
        if (exit == thread_exits_.end())
            return;
        const Event& end = events_[exit->second];
        if (end.start > waiting_since_[i] && end.start <= e.end())
            release(exit->second, i, ArrowKind::join);
    }

    // ---- Waits from evidence ----

    // Whether a call blocked. Where the matcher models the object, the kernel's rule decides:
    // a read waits only when nothing was unread at its start (it is then released by a later
    // write, see release()); a write only when its bytes did not fit in the pipe, socket or
    // queue; an open of a FIFO only when no other end was open. Sleeps and pauses always
    // wait. A call whose object the trace does not model (a terminal's keys, a partner not
    // traced) is judged by its length, the only evidence left; strace's own cost per call is
    // far below waited_from even on a loaded machine. Housekeeping (mmap, rt_sigaction, ...)
    // never waits.
    void judge_wait(std::size_t i)
    {
        const Event& e = events_[i];
        const bool long_enough = e.duration >= waited_from;
        bool waited = false;
        switch (e.family) {
        case Family::sleep:
        case Family::pause:
        case Family::restart:
            waited = e.duration > 0;
            break;
        case Family::read:
        case Family::accept:
        case Family::msgrcv:
        case Family::wait:
        case Family::select:
        case Family::semop:
            // Released by a traced event: release() says so. Otherwise the length is all
            // there is, unless the object is one the matcher follows and it had something
            // ready (then the call found it, and the release is a hand-over).
            waited = long_enough && !e.nonblocking && !modelled(e);
            break;
        case Family::write: {
            const ObjectId channel = objects_.channel_written(e.fd.object);
            if (channel == no_object) {
                waited = false;
            } else {
                const long long capacity =
                    objects_[channel].type == Object::Type::socket ? socket_capacity : pipe_capacity;
                waited = long_enough && plus(state(channel).unread_bytes, e.value) > capacity;
            }
            break;
        }
        case Family::msgsnd: {
            const auto found = queues_.find(e.number);
            const long long queued = found == queues_.end() ? 0 : found->second.bytes;
            waited = long_enough && !e.nonblocking && plus(queued, e.number2) > queue_capacity;
            break;
        }
        case Family::open:
            // Decided in on_open, by the release of a waiting open; an open of a FIFO whose
            // other end no traced process opened is judged by its length.
            waited = long_enough && !e.nonblocking && e.access != Access::read_write && fifos_.contains(e.text);
            break;
        default:
            break;
        }
        if (e.family == Family::mknod && e.type == 1)
            fifos_.insert(e.text);
        if (waited)
            matches_.waited[i] = true;
    }

    // Whether the matcher follows what the call waits on and holds what would release it,
    // so that release() decides.
    bool modelled(const Event& e)
    {
        switch (e.family) {
        case Family::read: {
            const ObjectId channel = objects_.channel_read(e.fd.object);
            if (channel == no_object)
                return false;
            const ObjectId writer = objects_[channel].type == Object::Type::socket ? objects_[channel].peer : channel;
            return !state(channel).writes.empty() || state(writer).last_writer_gone != none;
        }
        case Family::msgrcv: {
            const auto queue = queues_.find(e.number);
            if (queue == queues_.end())
                return false;
            const auto type = queue->second.by_type.find(e.type);
            return type != queue->second.by_type.end() && !type->second.empty();
        }
        case Family::wait: {
            const long long child = e.name() == "waitid" ? e.number2 : e.value;
            return child > 0 && child <= std::numeric_limits<int>::max() && exits_.contains(static_cast<int>(child));
        }
        case Family::accept: {
            const ObjectId peer = objects_[e.returned.object].peer;
            return peer != no_object && state(peer).connect != none;
        }
        default:
            return false;
        }
    }

    struct PairHash {
        std::size_t operator()(const std::pair<long long, long long>& p) const
        {
            const auto mixed = static_cast<unsigned long long>(p.first) * 1'000'003 + static_cast<unsigned long long>(p.second);
            return std::hash<unsigned long long>()(mixed);
        }
    };
    struct TimerHash {
        std::size_t operator()(const std::pair<int, std::string>& p) const
        {
            return std::hash<int>()(p.first) ^ std::hash<std::string>()(p.second);
        }
    };

    const std::vector<Event>& events_;
    const Objects& objects_;
    const Processes& processes_;
    Matches matches_;
    std::vector<Micros> waiting_since_;  // by event: when its wait began (a restarted call's first half)
    std::vector<State> objects_state_;  // by object
    std::unordered_map<int, std::size_t> first_event_;
    std::unordered_map<ObjectId, std::vector<std::size_t>> writes_by_start_;  // by channel written
    std::unordered_map<ObjectId, std::size_t> early_cursor_;  // the first write not yet taken in order
    std::vector<long long> taken_early_;  // by write: bytes a read took before its stamp
    std::unordered_map<int, Table> tables_;  // by process (threads share their process's)
    std::unordered_map<long long, MessageQueue> queues_;
    std::unordered_map<std::pair<long long, long long>, std::vector<std::size_t>, PairHash> raises_;
    std::unordered_map<KillKey, Queue<std::size_t>, KillHash> kills_;
    std::unordered_map<KillKey, std::size_t, KillHash> group_kills_;
    std::unordered_map<std::pair<int, std::string>, std::size_t, TimerHash> timers_;
    std::unordered_map<int, std::size_t> exits_;
    std::unordered_map<int, std::size_t> thread_exits_;  // by task: its exit call, or its end
    // By process and address: the thread whose exit clears that word (its clone's child_tid).
    std::unordered_map<std::pair<long long, long long>, int, PairHash> cleared_at_exit_;
    std::unordered_set<std::string> fifos_;  // paths made by mknod as FIFOs
    std::unordered_set<int> catches_child_;  // processes with a handler for SIGCHLD
};

}  // namespace

Matches find_arrows(std::vector<Event>& events, const Objects& objects, const Processes& processes)
{
    Matches matches = Matcher(events, objects, processes).run();
    for (const auto& [read, end] : matches.crossed)
        if (Event& e = events[read]; end > e.end())
            e.duration = end - e.start;
    return matches;
}

}  // namespace timeline
