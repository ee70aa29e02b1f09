#include "objects.hpp"

#include "signal_actions.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace timeline {

std::string_view track_kind_name(TrackKind kind)
{
    switch (kind) {
    case TrackKind::pipe: return "pipe";
    case TrackKind::fifo: return "fifo";
    case TrackKind::socket: return "socket";
    case TrackKind::listener: return "listener";
    case TrackKind::queue: return "queue";
    case TrackKind::semaphore: return "semaphore";
    case TrackKind::signal: return "signal";
    }
    return "object";
}

std::string plural(long long count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

namespace {

// a + b, held at the ends of the range: the figures come from a trace anyone may write, and a
// sum of its numbers must not overflow.
long long add_held(long long a, long long b)
{
    long long sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    return sum;
}

std::string seconds(Micros micros)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f s", static_cast<double>(micros) / 1e6);
    return text.data();
}

// "sun_path=\"...\"" in a bind or connect: the address that names a listening socket.
std::string socket_address(std::string_view line)
{
    const auto at = line.find("sun_path=");
    if (at == std::string_view::npos)
        return {};
    const std::string_view rest = line.substr(at + 9);
    return std::string(rest.substr(0, rest.find('}')));
}

// Every "sem_num=N, sem_op=M" of a semop's operations.
std::vector<std::pair<long long, long long>> semaphore_operations(std::string_view line)
{
    std::vector<std::pair<long long, long long>> ops;
    for (std::size_t at = line.find("sem_num="); at != std::string_view::npos; at = line.find("sem_num=", at + 1)) {
        const auto op = line.find("sem_op=", at);
        if (op == std::string_view::npos)
            break;
        ops.emplace_back(std::strtoll(line.data() + at + 8, nullptr, 10), std::strtoll(line.data() + op + 7, nullptr, 10));
    }
    return ops;
}

// The signal names inside the first "[...]" after from: "[INT CHLD]".
std::vector<std::string> signal_set(std::string_view line, std::size_t from)
{
    std::vector<std::string> names;
    const auto open = line.find('[', from);
    const auto close = line.find(']', open == std::string_view::npos ? from : open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return names;
    std::string_view inside = line.substr(open + 1, close - open - 1);
    while (!inside.empty()) {
        const auto space = inside.find(' ');
        const std::string_view word = inside.substr(0, space);
        if (!word.empty())
            names.push_back(word.starts_with("SIG") ? std::string(word) : "SIG" + std::string(word));
        if (space == std::string_view::npos)
            break;
        inside.remove_prefix(space + 1);
    }
    return names;
}

// semget(KEY, NSEMS, FLAGS): how many semaphores the set holds (1 when unreadable).
long long semaphores_in(std::string_view line)
{
    const auto comma = line.find(", ");
    if (comma == std::string_view::npos)
        return 1;
    return std::clamp<long long>(std::strtoll(line.data() + comma + 2, nullptr, 10), 1, 256);
}

struct End {
    ObjectId object = no_object;
    bool read = false, write = false, cloexec = false;
};

// What the history is computed from: the run as the matcher left it.
struct Run {
    const std::vector<Event>& events;
    const Objects& objects;
    const Processes& processes;
    const std::vector<Arrow>& arrows;
    const std::vector<bool>& waited;
    const StartState* start;  // null when none was read
};

// The key strace printed ("0x65002142", "IPC_PRIVATE") as a number.
std::uint32_t key_number(std::string_view text)
{
    return static_cast<std::uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 16));
}

class HistoryBuilder {
public:
    explicit HistoryBuilder(const Run& run) : t_(run), actions_(signal_actions(run.events, run.processes)) {}

    ObjectHistory build()
    {
        choose_channels();
        // A call changes an object when it returns (a read that waited takes its bytes at
        // its end, after the write that released it); only a semop's waiting is counted from
        // its start. So the events are replayed in the order of those moments.
        struct Moment {
            Micros at;
            std::size_t event;
            bool start;
        };
        std::vector<Moment> moments;
        moments.reserve(t_.events.size());
        for (std::size_t i = 0; i < t_.events.size(); ++i) {
            const Event& e = t_.events[i];
            if (e.is_call(Family::semop) && t_.waited[i])
                moments.push_back({e.start, i, true});
            moments.push_back({e.kind == Kind::call ? e.end() : e.start, i, false});
        }
        std::stable_sort(moments.begin(), moments.end(), [](const Moment& a, const Moment& b) { return a.at < b.at; });
        for (const Moment& moment : moments) {
            if (moment.start)
                semop_waits(moment.event);
            else
                step(moment.event);
        }
        for (const auto& [object, c] : channel_state_)
            if (c.owed > 0)
                infer(c.track, "bytes written before the recording began are not in the trace");
        for (Track& track : out_.tracks)
            std::stable_sort(track.history.begin(), track.history.end(),
                             [](const Content& a, const Content& b) { return a.at < b.at; });
        std::erase_if(out_.tracks, [](const Track& track) { return track.history.empty(); });
        return std::move(out_);
    }

private:
    // A pipe, FIFO or socket becomes a track when the run made it or passed something
    // through it between traced processes; a pipe the tour typed into, a terminal or a
    // regular file does not.
    void choose_channels()
    {
        for (const Arrow& arrow : t_.arrows) {
            if (arrow.kind != ArrowKind::data && arrow.kind != ArrowKind::eof && arrow.kind != ArrowKind::open &&
                arrow.kind != ArrowKind::ready)
                continue;
            for (const std::size_t i : {arrow.from, arrow.to}) {
                const Event& e = t_.events[i];
                if (e.fd.object != no_object)
                    channels_.insert(t_.objects.channel_written(e.fd.object));
                if (e.returned.object != no_object)
                    channels_.insert(e.returned.object);
                for (const Descriptor& d : e.fds)
                    channels_.insert(d.object);
            }
        }
        for (const Event& e : t_.events) {
            if (!e.succeeded())
                continue;
            if (e.family == Family::pipe)
                for (const Descriptor& d : e.fds)
                    channels_.insert(d.object);
            if (e.family == Family::mknod && e.type == 1)
                fifo_paths_.insert(e.text);
            // A socket made in the trace (socket, accept, socketpair): every descriptor on it
            // is in the trace.
            if (e.family == Family::socket || e.family == Family::accept) {
                if (is_socket(e.returned.object))
                    made_sockets_.insert(e.returned.object);
                for (const Descriptor& d : e.fds)
                    if (is_socket(d.object))
                        made_sockets_.insert(d.object);
            }
        }
        channels_.erase(no_object);
        for (const Arrow& arrow : t_.arrows)
            if (arrow.kind == ArrowKind::signal)
                signal_senders_[arrow.to] = arrow.from;
    }

    // A lane's name for an object's title: "server", "catch_int"; the pid of an untraced task.
    std::string owner(int pid) const
    {
        const int lane = t_.processes.lane_of(pid);
        if (lane < 0)
            return std::to_string(os_pid(pid));
        const Lane& l = t_.processes.lanes()[static_cast<std::size_t>(lane)];
        return l.became.empty() ? l.title() : l.became;
    }

    // "ls 25063", "pid 81": a task named with its pid.
    std::string owner_and_pid(int pid) const
    {
        const std::string name = owner(pid);
        return name.starts_with("pid ") ? name : name + " " + std::to_string(os_pid(pid));
    }

    std::size_t track(const std::string& key, TrackKind kind, const std::string& name, const std::string& unit)
    {
        const auto [it, added] = index_.try_emplace(key, out_.tracks.size());
        if (added) {
            Track track;
            track.kind = kind;
            track.name = printable(name);  // a FIFO's path or a key as the trace spelled it
            track.unit = unit;
            out_.tracks.push_back(std::move(track));
        }
        return it->second;
    }

    void infer(std::size_t track, const std::string& why)
    {
        Track& t = out_.tracks[track];
        t.inferred = true;
        if (t.note.find(why) == std::string::npos)
            t.note += (t.note.empty() ? "" : "; ") + why;
    }

    void record(std::size_t track, std::size_t event, Micros at, Content content, bool merge = true)
    {
        content.event = event;
        content.at = at;
        // One event that changes an object many times (a process's end closing every
        // descriptor) leaves one content: the last.
        auto& history = out_.tracks[track].history;
        if (!history.empty() && !history.back().assumed && history.back().text == content.text &&
            history.back().level == content.level)
            return;  // nothing changed (a read of nothing, a close of another end)
        if (merge && !history.empty() && history.back().event == event && history.back().at == at &&
            !history.back().assumed)
            history.back() = std::move(content);
        else
            history.push_back(std::move(content));
    }

    // --- pipes, FIFOs and sockets ---

    struct Channel {
        ObjectId object = no_object;
        std::size_t track = 0;
        long long bytes = 0;
        int readers = 0, writers = 0;
        bool ends_known = false;  // made in the trace: every end is counted
        bool named = false;       // a socket named after its first reader
        long long owed = 0;       // bytes reads took before the write that holds them was stamped
        Micros owed_at = 0;       // the end of the last such read
    };

    // A FIFO made by a traced mknod: its every end is in the trace. mknod names it relative
    // to the caller's folder; a descriptor names it by its whole path.
    bool made_here(const std::string& path) const
    {
        for (const std::string& made : fifo_paths_)
            if (path == made || (!made.starts_with("/") && path.ends_with("/" + made)))
                return true;
        return false;
    }

    Channel* channel(ObjectId object)
    {
        if (object == no_object || !channels_.contains(object))
            return nullptr;
        auto it = channel_state_.find(object);
        if (it != channel_state_.end())
            return &it->second;
        const Object& o = t_.objects[object];
        std::string name;
        TrackKind kind = TrackKind::pipe;
        if (o.type == Object::Type::pipe) {
            name = "pipe " + std::to_string(++pipes_);
        } else if (o.type == Object::Type::socket) {
            kind = TrackKind::socket;
            name = "socket " + std::to_string(++sockets_);
        } else {
            kind = TrackKind::fifo;
            name = t_.objects.label(object);
        }
        Channel c;
        c.object = object;
        c.track = track("c" + std::to_string(object), kind, name, "bytes");
        // A connection's bytes wait in the receiving socket; its readers hold that socket,
        // its writers the peer.
        c.ends_known = (o.type == Object::Type::path && made_here(o.id)) ||
                       (o.type == Object::Type::socket && made_sockets_.contains(object) && made_sockets_.contains(o.peer));
        return &channel_state_.emplace(object, c).first->second;
    }

    void show(const Channel& c, std::size_t event, Micros at)
    {
        Content content;
        content.level = c.bytes;
        content.text = plural(c.bytes, "byte", "bytes") + " waiting";
        if (c.ends_known) {
            std::string shut;
            content.readers = c.readers;
            content.writers = c.writers;
            if (is_socket(c.object)) {
                const SocketEnds& mine = socket_ends_[c.object];
                const SocketEnds& peer = socket_ends_[t_.objects[c.object].peer];
                content.readers = mine.shut_read ? 0 : mine.open;
                content.writers = peer.shut_write ? 0 : peer.open;
                if (mine.shut_read && mine.open > 0)
                    shut += "; shut down for reading";
                if (peer.shut_write && peer.open > 0)
                    shut += "; shut down for writing";
            }
            content.text += "; " + plural(content.readers, "reader", "readers") + ", " +
                            plural(content.writers, "writer", "writers") + shut;
        }
        record(c.track, event, at, std::move(content));
    }

    bool is_socket(ObjectId object) const
    {
        return object != no_object && t_.objects[object].type == Object::Type::socket;
    }

    // Shows the connection's two directions after a change of a socket's ends: the bytes
    // waiting in it, and those it sends into its peer. A direction is shown once its
    // receiving socket exists (before accept returns, the server's end does not).
    void show_socket(ObjectId object, std::size_t event, Micros at)
    {
        for (const ObjectId side : {object, t_.objects[object].peer})
            if (Channel* c = channel(side); c != nullptr && (socket_ends_[side].made || !c->ends_known))
                show(*c, event, at);
    }

    void open_end(int tgid, int fd, End end, std::size_t event, Micros at)
    {
        close_end(tgid, fd, event, at);
        if (is_socket(end.object)) {
            ends_[tgid][fd] = end;
            SocketEnds& s = socket_ends_[end.object];
            s.made = true;
            ++s.open;
            show_socket(end.object, event, at);
            return;
        }
        Channel* c = channel(end.object);
        if (c == nullptr)
            return;
        ends_[tgid][fd] = end;
        c->readers += end.read ? 1 : 0;
        c->writers += end.write ? 1 : 0;
        show(*c, event, at);
    }

    // shutdown(fd, HOW) acts on the socket, for every descriptor open on it.
    void shut_down(const Event& e, std::size_t i)
    {
        if (!is_socket(e.fd.object))
            return;
        SocketEnds& s = socket_ends_[e.fd.object];
        const std::string_view line = e.line;
        if (line.find("SHUT_RDWR") != std::string_view::npos)
            s.shut_read = s.shut_write = true;
        else if (line.find("SHUT_RD") != std::string_view::npos)
            s.shut_read = true;
        else if (line.find("SHUT_WR") != std::string_view::npos)
            s.shut_write = true;
        show_socket(e.fd.object, i, e.end());
    }

    void close_end(int tgid, int fd, std::size_t event, Micros at)
    {
        auto table = ends_.find(tgid);
        if (table == ends_.end())
            return;
        auto it = table->second.find(fd);
        if (it == table->second.end())
            return;
        const End end = it->second;
        table->second.erase(it);
        drop(end, event, at);
    }

    void drop(const End& end, std::size_t event, Micros at)
    {
        if (is_socket(end.object)) {
            SocketEnds& s = socket_ends_[end.object];
            s.open = std::max(0, s.open - 1);
            // The kernel discards what a socket held when its last descriptor closes.
            Channel* c = channel(end.object);
            if (c != nullptr && c->ends_known && s.open == 0)
                c->bytes = 0;
            show_socket(end.object, event, at);
            return;
        }
        Channel* c = channel(end.object);
        if (c == nullptr)
            return;
        c->readers -= end.read ? 1 : 0;
        c->writers -= end.write ? 1 : 0;
        // The kernel discards what a FIFO held when its last end closes.
        if (c->readers <= 0 && c->writers <= 0 && t_.objects[end.object].type == Object::Type::path)
            c->bytes = 0;
        show(*c, event, at);
    }

    void ends_of(const Event& e, std::size_t i, int tgid)
    {
        switch (e.family) {
        case Family::pipe:
            if (e.fds.size() == 2) {
                if (Channel* c = channel(e.fds[0].object))
                    c->ends_known = true;
                open_end(tgid, e.fds[0].fd, End{e.fds[0].object, true, false, e.cloexec}, i, e.end());
                open_end(tgid, e.fds[1].fd, End{e.fds[1].object, false, true, e.cloexec}, i, e.end());
            }
            break;
        case Family::open:
            if (e.returned.object != no_object && channel(e.returned.object) != nullptr)
                open_end(tgid, e.returned.fd,
                         End{e.returned.object, e.access != Access::write, e.access != Access::read, e.cloexec}, i, e.end());
            break;
        case Family::dup: {
            auto table = ends_.find(tgid);
            if (table == ends_.end() || !table->second.contains(e.fd.fd))
                break;
            End copy = table->second[e.fd.fd];
            copy.cloexec = e.cloexec;
            const int fd = static_cast<int>(e.value);
            if (fd != e.fd.fd)
                open_end(tgid, fd, copy, i, e.end());
            break;
        }
        case Family::close:
            close_end(tgid, e.fd.fd, i, e.end());
            break;
        case Family::socket:
        case Family::accept: {
            const bool cloexec = e.line.find("SOCK_CLOEXEC") != std::string::npos;
            if (is_socket(e.returned.object))
                open_end(tgid, e.returned.fd, End{e.returned.object, true, true, cloexec}, i, e.end());
            for (const Descriptor& d : e.fds)
                if (is_socket(d.object))
                    open_end(tgid, d.fd, End{d.object, true, true, cloexec}, i, e.end());
            break;
        }
        case Family::other:
            if (e.name() == "shutdown")
                shut_down(e, i);
            break;
        case Family::fork:
            if (!e.thread && ends_.contains(tgid)) {
                // A copy: a trace that names the parent as its own child must not make the
                // loop add to the table it walks.
                const int child = static_cast<int>(e.value);
                const auto inherited = ends_[tgid];
                if (child > 0 && child != tgid)
                    for (const auto& [fd, end] : inherited)
                        open_end(child, fd, end, i, e.end());
            }
            break;
        case Family::exec: {
            auto table = ends_.find(tgid);
            if (table == ends_.end())
                break;
            std::vector<int> closing;
            for (const auto& [fd, end] : table->second)
                if (end.cloexec)
                    closing.push_back(fd);
            for (const int fd : closing)
                close_end(tgid, fd, i, e.end());
            break;
        }
        default:
            break;
        }
    }

    void process_ends(int tgid, std::size_t i, Micros at)
    {
        auto table = ends_.find(tgid);
        if (table == ends_.end())
            return;
        const auto ends = std::move(table->second);
        ends_.erase(table);
        for (const auto& [fd, end] : ends)
            drop(end, i, at);
    }

    void bytes_of(const Event& e, std::size_t i)
    {
        if (e.family != Family::read && e.family != Family::write)
            return;
        if (!e.succeeded())
            return;
        const bool write = e.family == Family::write;
        Channel* c = channel(write ? t_.objects.channel_written(e.fd.object) : t_.objects.channel_read(e.fd.object));
        if (c == nullptr)
            return;
        if (!write && !c->named && t_.objects[e.fd.object].type == Object::Type::socket) {
            c->named = true;
            out_.tracks[c->track].name = printable("socket to " + owner(e.pid));
        }
        // Each process has its own tracer: on a busy machine a write's stamp can fall a little
        // after the end of the read that took its bytes. As the matcher does, bytes a read took
        // that no earlier write holds come from writes that start within a few milliseconds
        // of its end; later than that, they were written before the recording began.
        long long change = write ? e.value : -std::max(e.value, -std::numeric_limits<long long>::max());
        if (write && c->owed > 0) {
            if (e.start - c->owed_at <= tracer_skew) {
                const long long paid = std::min(c->owed, std::max(change, 0LL));
                c->owed -= paid;
                change -= paid;
            } else {
                infer(c->track, "bytes written before the recording began are not in the trace");
                c->owed = 0;
            }
        }
        c->bytes = add_held(c->bytes, change);
        if (c->bytes < 0) {
            c->owed = add_held(c->owed, -c->bytes);
            c->owed_at = e.end();
            c->bytes = 0;
        }
        show(*c, i, e.end());
    }

    // --- listening sockets ---

    void connections_of(const Event& e, std::size_t i)
    {
        if (e.family == Family::bind && e.succeeded()) {
            listeners_[socket_address(e.line)] = e.fd.object;
        } else if (e.family == Family::listen && e.succeeded()) {
            listener(e.fd.object, e.pid);
        } else if (e.family == Family::connect && (e.succeeded() || e.error() == "EINPROGRESS")) {
            const auto it = listeners_.find(socket_address(e.line));
            if (it == listeners_.end() || !listening_.contains(it->second))
                return;
            auto& [track, waiting] = listening_[it->second];
            ++waiting;
            show_listener(track, waiting, i, e.end());
        } else if (e.family == Family::accept && e.succeeded()) {
            const auto it = listening_.find(e.fd.object);
            if (it == listening_.end())
                return;
            auto& [track, waiting] = it->second;
            if (--waiting < 0) {
                infer(track, "a connection made by an untraced client is not in the trace");
                waiting = 0;
            }
            show_listener(track, waiting, i, e.end());
        }
    }

    void listener(ObjectId object, int pid)
    {
        if (listening_.contains(object))
            return;
        listening_[object] = {track("l" + std::to_string(object), TrackKind::listener, "socket " + owner(pid) + " (listening)",
                                    "connections"),
                              0};
    }

    void show_listener(std::size_t track, long long waiting, std::size_t i, Micros at)
    {
        Content content;
        content.level = waiting;
        content.text = plural(waiting, "connection", "connections") + " waiting to be accepted";
        record(track, i, at, std::move(content));
    }

    // --- message queues ---

    struct Message {
        long long type = 0, bytes = 0;
        Micros sent = 0;
    };
    struct Queue {
        std::size_t track = 0;
        std::deque<Message> messages;
        long long bytes = 0;
        std::map<long long, long long> types;  // messages by type, kept as they come and go
        long long earlier = 0;  // messages read at the start, of types unknown, before every traced one
        bool removed = false;
    };

    // The start state's reading of a queue or set, where it describes the object at its first
    // traced use: read before that use, with the key the trace knows it by.
    template <typename Reading>
    const Reading* reading_of(long long id, Micros first, const Reading* (StartState::*find)(long long) const) const
    {
        if (t_.start == nullptr || t_.start->taken > first)
            return nullptr;
        const Reading* reading = (t_.start->*find)(id);
        const auto key = keys_.find(id);
        if (reading != nullptr && key != keys_.end() && key_number(key->second) != reading->key)
            return nullptr;  // another object that had the same id
        return reading;
    }

    Queue& queue(long long id, std::size_t event)
    {
        auto it = queues_.find(id);
        if (it != queues_.end())
            return it->second;
        const auto key = keys_.find(id);
        const std::string name = key != keys_.end() ? "queue " + key->second : "queue id " + std::to_string(id);
        Queue q;
        const Micros first = t_.events[event].start;
        const QueueReading* reading = reading_of(id, first, &StartState::queue);
        q.track = track("q" + std::to_string(id), TrackKind::queue,
                        key != keys_.end() || reading == nullptr ? name : "queue " + key_text(reading->key), "messages");
        const auto created = created_.find(id);
        Content start;
        start.assumed = true;
        if (created != created_.end() && created->second) {
            start.text = "0 messages (a new queue)";
        } else if (reading != nullptr) {
            q.earlier = reading->messages;
            q.bytes = reading->bytes;
            start.level = q.earlier;
            start.bytes = q.bytes;
            start.text = plural(q.earlier, "message", "messages") + ", " + std::to_string(q.bytes) + " B (read when the recording began)";
        } else {
            infer(q.track, "counted from the first traced use: messages left by an earlier run are not in the trace");
            start.text = "0 messages (as far as the trace shows)";
        }
        record(q.track, event, first, std::move(start));
        return queues_.emplace(id, std::move(q)).first->second;
    }

    void show(Queue& q, std::size_t i, Micros at, std::string extra)
    {
        Content content;
        content.level = add_held(static_cast<long long>(q.messages.size()), q.earlier);
        content.removed = q.removed;
        content.bytes = q.bytes;
        if (q.removed) {
            content.text = "removed";
        } else {
            content.text = plural(content.level, "message", "messages") + ", " + std::to_string(content.bytes) + " B";
            std::string held;
            if (!q.types.empty()) {
                held = q.types.size() == 1 ? "type" : "types";
                for (const auto& [type, count] : q.types)
                    held += " " + std::to_string(type);
            }
            if (q.earlier > 0)
                held += (held.empty() ? "" : "; ") + std::to_string(q.earlier) + " from before the recording";
            if (!held.empty())
                content.text += " (" + held + ")";
        }
        content.text += extra;
        record(q.track, i, at, std::move(content));
    }

    // A queue or set that msgget or semget made or found with IPC_CREAT, absent from the
    // state read before: made after the reading, so it began empty.
    bool new_since_start(const Event& e) const
    {
        if (t_.start == nullptr || t_.start->taken > e.start || e.line.find("IPC_CREAT") == std::string::npos)
            return false;
        return e.family == Family::msgget ? t_.start->queue(e.value) == nullptr : t_.start->set(e.value) == nullptr;
    }

    // Whether msgrcv took a message the queue held at the start rather than the first traced
    // one of its type. Type 0 takes the oldest, which is one held at the start; for another
    // type their types decide, which no reading gives: the sizes make the guess.
    bool takes_earlier(const Event& e, const Message& traced, std::size_t track)
    {
        if (e.number2 == 0 && e.line.find("MSG_EXCEPT") == std::string::npos)
            return true;
        infer(track, "which message msgrcv took is a guess: the types of the messages held when the recording began "
                     "were not read");
        return traced.bytes != e.value;
    }

    // msgrcv's rule: type 0 takes the first message; a positive type the first of that type;
    // a negative one the first of the lowest type up to its absolute value. The trace shows
    // the type taken, which settles it.
    void messages_of(const Event& e, std::size_t i)
    {
        if ((e.family == Family::msgget || e.family == Family::semget) && e.succeeded()) {
            const std::string_view key = e.word();
            keys_[e.value] = key == "IPC_PRIVATE" || key == "0" ? "IPC_PRIVATE" : std::string(key);
            created_[e.value] = e.line.find("IPC_EXCL") != std::string::npos || key == "IPC_PRIVATE" ||
                                new_since_start(e);
            if (e.family == Family::semget)
                sizes_[e.value] = semaphores_in(e.line);
            return;
        }
        if (e.family == Family::msgsnd && e.succeeded()) {
            Queue& q = queue(e.number, i);
            q.messages.push_back(Message{e.type, e.number2, e.end()});
            q.bytes = add_held(q.bytes, e.number2);
            ++q.types[e.type];
            show(q, i, e.end(), "");
        } else if (e.family == Family::msgrcv && e.succeeded()) {
            Queue& q = queue(e.number, i);
            auto it = std::find_if(q.messages.begin(), q.messages.end(), [&](const Message& m) { return m.type == e.type; });
            std::string extra;
            if (q.earlier > 0 && (it == q.messages.end() || takes_earlier(e, *it, q.track))) {
                // The messages read at the start came before every traced one.
                --q.earlier;
                q.bytes = std::max(0LL, add_held(q.bytes, -std::max(e.value, 0LL)));
                extra = "; the message taken was in the queue when the recording began";
            } else if (it == q.messages.end()) {
                infer(q.track, "a message sent before the recording began is not in the trace");
            } else {
                extra = "; the message taken waited " + seconds(e.end() - it->sent) + " in the queue";
                q.bytes = add_held(q.bytes, -std::max(it->bytes, -std::numeric_limits<long long>::max()));
                if (--q.types[it->type] == 0)
                    q.types.erase(it->type);
                q.messages.erase(it);
            }
            show(q, i, e.end(), extra);
        } else if (e.family == Family::msgctl && e.succeeded() && e.word() == "IPC_RMID") {
            Queue& q = queue(e.number, i);
            q.removed = true;
            q.earlier = 0;
            q.messages.clear();
            q.types.clear();
            q.bytes = 0;
            show(q, i, e.end(), "");
        }
    }

    // --- semaphores ---

    struct Semaphore {
        std::size_t track = 0;
        long long value = 0;
        int waiters = 0;
        bool removed = false;
        bool known = false;  // the value is a reading: a new set, SETVAL or GETVAL
    };

    Semaphore& semaphore(long long set, long long number, std::size_t event)
    {
        const auto key = std::make_pair(set, number);
        auto it = semaphores_.find(key);
        if (it != semaphores_.end())
            return it->second;
        const auto name = keys_.find(set);
        Semaphore s;
        s.track = track("s" + std::to_string(set) + "." + std::to_string(number), TrackKind::semaphore,
                        "semaphore set " + (name != keys_.end() ? name->second : "id " + std::to_string(set)) + " #" +
                            std::to_string(number),
                        "value");
        const auto created = created_.find(set);
        s.known = created != created_.end() && created->second;
        Content start{.assumed = true, .text = s.known ? "value 0 (a new set)" : "value not yet known"};
        const Micros first = t_.events[event].start;
        const SetReading* reading = s.known ? nullptr : reading_of(set, first, &StartState::set);
        const SemaphoreReading* value = reading == nullptr ? nullptr : t_.start->semaphore(set, number);
        if (reading != nullptr && name == keys_.end())
            out_.tracks[s.track].name = "semaphore set " + key_text(reading->key) + " #" + std::to_string(number);
        if (value != nullptr) {
            s.known = true;
            s.value = value->value;
            start.level = s.value;
            start.text = "value " + std::to_string(s.value) +
                         (value->waiting > 0 ? ", " + std::to_string(value->waiting) + " waiting" : "") +
                         " (read when the recording began)";
            if (value->waiting > 0)
                infer(s.track, "processes that waited when the recording began are not traced: they are not counted");
        }
        record(s.track, event, first, std::move(start));
        return semaphores_.emplace(key, s).first->second;
    }

    void show(Semaphore& s, std::size_t i, Micros at)
    {
        Content content;
        content.level = s.value;
        content.waiters = s.waiters;
        content.removed = s.removed;
        content.text = s.removed ? "removed" : "value " + std::to_string(s.value);
        if (s.waiters > 0)
            content.text += ", " + std::to_string(s.waiters) + " waiting";
        record(s.track, i, at, std::move(content));
    }

    // A semop that waited counts as a waiter from its start.
    void semop_waits(std::size_t i)
    {
        const Event& e = t_.events[i];
        const auto ops = semaphore_operations(e.line);
        if (ops.empty())
            return;
        Semaphore& s = semaphore(e.number, ops.front().first, i);
        ++s.waiters;
        show(s, i, e.start);
    }

    void semaphores_of(const Event& e, std::size_t i)
    {
        if (e.is_call(Family::semop)) {
            const auto ops = semaphore_operations(e.line);
            if (t_.waited[i] && !ops.empty()) {
                Semaphore& s = semaphore(e.number, ops.front().first, i);
                s.waiters = std::max(0, s.waiters - 1);
                if (!e.succeeded())
                    show(s, i, e.end());
            }
            if (!e.succeeded())
                return;
            for (const auto& [number, op] : ops) {
                Semaphore& s = semaphore(e.number, number, i);
                s.value = add_held(s.value, op);
                if (!s.known) {
                    infer(s.track, "the value before the first SETVAL or GETVAL is not in the trace; counted from 0");
                    s.value = std::max<long long>(0, s.value);
                }
                show(s, i, e.end());
            }
        } else if (e.family == Family::semctl && e.succeeded()) {
            const std::string_view command = e.word();
            if (command == "SETVAL" || command == "GETVAL") {
                Semaphore& s = semaphore(e.number, e.number2, i);
                s.value = command == "SETVAL" ? e.type : e.value;
                s.known = true;
                show(s, i, e.end());
            } else if (command == "IPC_RMID") {
                const auto size = sizes_.find(e.number);
                for (long long number = 0; number < (size == sizes_.end() ? 1 : size->second); ++number)
                    semaphore(e.number, number, i);
                for (auto& [key, s] : semaphores_)
                    if (key.first == e.number) {
                        s.removed = true;
                        show(s, i, e.end());
                    }
            }
        }
    }

    // --- signals ---

    struct Pending {
        std::size_t track = 0;
        bool pending = false;
    };

    // The signal's track, started (not pending) at from, or at the event.
    Pending& pending(int pid, const std::string& signal, std::size_t event, std::optional<Micros> from = {})
    {
        const std::string key = "g" + std::to_string(pid) + signal;
        auto it = pending_.find(key);
        if (it != pending_.end())
            return it->second;
        Pending p{track(key, TrackKind::signal, signal + " pending in " + owner(pid), "pending"), false};
        record(p.track, event, from.value_or(t_.events[event].start), Content{.assumed = true, .text = "not pending"});
        return pending_.emplace(key, p).first->second;
    }

    void show(const Pending& p, int pid, const std::string& signal, std::size_t i, Micros at, std::string text)
    {
        Content content;
        content.level = p.pending ? 1 : 0;
        const auto mask = blocked_.find(pid);
        content.blocked = p.pending && mask != blocked_.end() && mask->second.contains(signal);
        content.text = std::move(text) + (content.blocked ? ", blocked" : "");
        record(p.track, i, at, std::move(content), false);
    }

    void signals_of(const Event& e, std::size_t i)
    {
        if (e.is_call(Family::kill) && e.succeeded()) {
            const std::string_view name = e.name();
            const bool two_ids = name == "tgkill" || name == "rt_tgsigqueueinfo";
            const int target = static_cast<int>(two_ids ? e.number2 : e.number);
            const std::string signal(e.word());
            if (target <= 0 || t_.processes.lane_of(target) < 0 || !signal.starts_with("SIG"))
                return;
            Pending& p = pending(target, signal, i);
            p.pending = true;
            show(p, target, signal, i, e.end(), "pending, sent by " + std::string(name));
        } else if (e.kind == Kind::signal) {
            const std::string signal(e.name());
            const int child = t_.processes.lane_of(e.sender);
            const bool from_child = signal == "SIGCHLD" && child >= 0 && e.sender != e.pid;
            const Micros ended =
                from_child ? std::min(e.start, t_.processes.lanes()[static_cast<std::size_t>(child)].last) : e.start;
            Pending& p = pending(e.pid, signal, i, ended);
            if (!p.pending) {
                const auto sent = signal_senders_.find(i);
                p.pending = true;
                if (sent != signal_senders_.end() && t_.events[sent->second].is_call(Family::timer)) {
                    // A timer's signal is made pending when it expires, which the trace shows
                    // only by the delivery that follows at once.
                    show(p, e.pid, signal, i, e.start, "pending: its timer expired");
                } else if (from_child) {
                    show(p, e.pid, signal, i, ended, "pending: " + owner_and_pid(e.sender) + " ended");
                } else {
                    // Only its delivery is in the trace (a key, an untraced sender): pending
                    // for no time the trace can show.
                    infer(p.track, "a signal no traced call sent is shown pending only at its delivery");
                    show(p, e.pid, signal, i, e.start, "pending");
                }
            }
            p.pending = false;
            // An ignored signal is discarded: only because strace traces the process was it
            // held pending at all.
            show(p, e.pid, signal, i, e.start,
                 actions_[i] == SignalAction::ignored ? "discarded, ignored (held only because strace traces it)"
                                                      : "delivered");
        } else if (e.kind == Kind::call && e.name() == "rt_sigprocmask" && e.succeeded()) {
            const std::string_view line = e.line;
            const auto names = signal_set(line, line.find('('));
            auto& mask = blocked_[e.pid];
            if (line.find("SIG_SETMASK") != std::string_view::npos)
                mask.clear();
            for (const std::string& signal : names) {
                if (line.find("SIG_UNBLOCK") != std::string_view::npos)
                    mask.erase(signal);
                else
                    mask.insert(signal);
            }
            for (auto& [key, p] : pending_)
                if (p.pending && key.starts_with("g" + std::to_string(e.pid) + "SIG")) {
                    const std::string signal = key.substr(key.find("SIG"));
                    show(p, e.pid, signal, i, e.end(), "pending");
                }
        }
    }

    void step(std::size_t i)
    {
        const Event& e = t_.events[i];
        const int tgid = t_.processes.tgid_of(e.pid);
        if (e.kind == Kind::exited || e.kind == Kind::killed) {
            const int lane = t_.processes.lane_of(e.pid);
            // A main thread that ended alone (pthread_exit) leaves its descriptors to the
            // threads still running.
            const bool whole = lane < 0 || (e.pid == tgid && !t_.processes.lanes()[static_cast<std::size_t>(lane)].thread_exit);
            if (whole)
                process_ends(tgid, i, e.start);
            return;
        }
        signals_of(e, i);
        if (e.kind != Kind::call)
            return;
        if (e.succeeded())
            ends_of(e, i, tgid);
        bytes_of(e, i);
        connections_of(e, i);
        messages_of(e, i);
        semaphores_of(e, i);
    }

    const Run& t_;
    const std::vector<SignalAction> actions_;  // by event: what a signal did on arrival
    ObjectHistory out_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_set<ObjectId> channels_;
    std::unordered_map<std::size_t, std::size_t> signal_senders_;  // a delivery's sending event
    std::unordered_set<std::string> fifo_paths_;
    std::unordered_map<ObjectId, Channel> channel_state_;
    std::unordered_map<int, std::map<int, End>> ends_;
    struct SocketEnds {
        int open = 0;  // descriptors open on the socket, in every traced process
        bool made = false, shut_read = false, shut_write = false;
    };
    std::unordered_map<ObjectId, SocketEnds> socket_ends_;
    std::unordered_set<ObjectId> made_sockets_;
    int pipes_ = 0, sockets_ = 0;
    std::unordered_map<std::string, ObjectId> listeners_;
    std::unordered_map<ObjectId, std::pair<std::size_t, long long>> listening_;
    std::unordered_map<long long, std::string> keys_;
    std::unordered_map<long long, bool> created_;
    std::unordered_map<long long, long long> sizes_;  // semaphores in a set
    std::unordered_map<long long, Queue> queues_;
    std::map<std::pair<long long, long long>, Semaphore> semaphores_;
    std::unordered_map<std::string, Pending> pending_;
    std::unordered_map<int, std::set<std::string>> blocked_;
};

}  // namespace

ObjectHistory find_object_history(const std::vector<Event>& events, const Objects& objects, const Processes& processes,
                                  const std::vector<Arrow>& arrows, const std::vector<bool>& waited,
                                  const StartState* start)
{
    const Run run{events, objects, processes, arrows, waited, start};
    return HistoryBuilder(run).build();
}

}  // namespace timeline
