#include "matcher.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace timeline {

std::string_view describe(ArrowKind kind)
{
    switch (kind) {
    case ArrowKind::data: return "the data written is read";
    case ArrowKind::eof: return "no writer left: end of file";
    case ArrowKind::ready: return "the data written wakes the wait";
    case ArrowKind::open: return "the other end is open";
    case ArrowKind::message: return "the message is received";
    case ArrowKind::connect: return "the connection is accepted";
    case ArrowKind::signal: return "the signal is delivered";
    case ArrowKind::fork: return "a child is born";
    case ArrowKind::wait: return "the child's exit ends the wait";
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
        return event.kind == Kind::call;
    default:
        return false;
    }
}

namespace {

std::optional<int> int_arg(const std::vector<std::string_view>& args, std::size_t i)
{
    if (i >= args.size())
        return std::nullopt;
    const auto value = leading_integer(args[i]);
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

// The text of a System V message: "{mtype=1, mtext="hello\0"}" gives "hello".
std::string message_text(std::string_view args)
{
    const auto at = args.find("mtext=\"");
    if (at == std::string_view::npos)
        return {};
    std::string text = unquote(args.substr(at + 6));
    return text.substr(0, text.find('\0'));
}

// "si_pid=1234" in a signal's details.
std::optional<int> sender_of(const Event& signal)
{
    const auto at = signal.args.find("si_pid=");
    if (at == std::string::npos)
        return std::nullopt;
    const auto value = leading_integer(std::string_view(signal.args).substr(at + 7));
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

bool is_timer_signal(std::string_view name)
{
    return name == "SIGALRM" || name == "SIGVTALRM" || name == "SIGPROF";
}

class Matcher {
public:
    Matcher(const std::vector<Event>& events, const Processes& processes)
        : events_(events), processes_(processes)
    {
        for (std::size_t i = 0; i < events.size(); ++i) {
            first_event_.try_emplace(events[i].pid, i);
            learn_peers(events[i].args);
            learn_peers(events[i].result);
        }
    }

    std::vector<Arrow> run()
    {
        std::vector<std::pair<Micros, std::size_t>> steps;
        steps.reserve(events_.size());
        for (std::size_t i = 0; i < events_.size(); ++i)
            steps.emplace_back(matched_at_end(events_[i]) ? events_[i].end() : events_[i].start, i);
        std::stable_sort(steps.begin(), steps.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& step : steps)
            take(step.second);
        match_fifo_opens();
        std::stable_sort(arrows_.begin(), arrows_.end(),
                         [&](const Arrow& a, const Arrow& b) { return events_[a.from].start < events_[b.from].start; });
        return std::move(arrows_);
    }

private:
    struct Entry {
        Endpoint endpoint;
        bool writes = false;
    };
    using Table = std::map<int, Entry>;
    struct Pending {
        std::size_t event;
        long long bytes;
    };

    void arrow(std::size_t from, std::size_t to, ArrowKind kind) { arrows_.push_back({from, to, kind}); }

    // strace does not always manage to name a socket's peer ("UNIX-STREAM:[7]" where it
    // printed "UNIX-STREAM:[7->8]" elsewhere): every pair it did name, in any line, fills in.
    void learn_peers(std::string_view text)
    {
        if (text.find("->") == std::string_view::npos)
            return;
        for (const Descriptor& d : descriptors_in(text)) {
            if (d.endpoint.type == Endpoint::Type::socket && !d.endpoint.peer.empty()) {
                peers_[d.endpoint.id] = d.endpoint.peer;
                peers_[d.endpoint.peer] = d.endpoint.id;
            }
        }
    }

    Descriptor with_peer(Descriptor d) const
    {
        if (d.endpoint.type == Endpoint::Type::socket && d.endpoint.peer.empty())
            if (const auto found = peers_.find(d.endpoint.id); found != peers_.end())
                d.endpoint.peer = found->second;
        return d;
    }

    Table& table(int pid) { return tables_[processes_.tgid_of(pid)]; }

    void hold(Table& fds, int fd, Entry entry)
    {
        drop(fds, fd, std::nullopt);
        if (entry.writes)
            ++holders_[entry.endpoint.id];
        fds[fd] = std::move(entry);
    }

    // Forgets a descriptor; when it was the last write end of its object, the event that
    // dropped it is what a reader's end of file waits for.
    void drop(Table& fds, int fd, std::optional<std::size_t> by)
    {
        const auto found = fds.find(fd);
        if (found == fds.end())
            return;
        if (found->second.writes && --holders_[found->second.endpoint.id] <= 0 && by)
            last_writer_gone_[found->second.endpoint.id] = *by;
        fds.erase(found);
    }

    // A process's end closes all its descriptors.
    void release_all(int pid, std::size_t by)
    {
        Table& fds = table(pid);
        while (!fds.empty())
            drop(fds, fds.begin()->first, by);
    }

    void take(std::size_t i)
    {
        const Event& event = events_[i];
        if (event.kind == Kind::exited || event.kind == Kind::killed) {
            exits_[event.pid] = i;
            release_all(event.pid, i);
            return;
        }
        if (event.kind == Kind::signal) {
            deliver(i);
            return;
        }
        if (event.kind != Kind::call || !event.resumed || event.failed())
            return;
        if (!event.return_value() && event.family != Family::exit)
            return;  // interrupted, or still running when the trace ended
        const auto args = split_args(event.args);
        const long long value = event.return_value().value_or(0);
        switch (event.family) {
        case Family::pipe: {
            const auto ends = descriptors_in(event.args);
            if (ends.size() >= 2) {
                hold(table(event.pid), ends[0].fd, {ends[0].endpoint, false});
                hold(table(event.pid), ends[1].fd, {ends[1].endpoint, true});
            }
            break;
        }
        case Family::open: {
            const Descriptor opened = parse_descriptor(event.result);
            const bool writes = event.args.find("O_WRONLY") != std::string::npos ||
                                event.args.find("O_RDWR") != std::string::npos;
            if (opened.fd >= 0)
                hold(table(event.pid), opened.fd, {opened.endpoint, writes});
            break;
        }
        case Family::fcntl:
            if (args.size() < 2 || !args[1].starts_with("F_DUPFD"))
                break;
            [[fallthrough]];
        case Family::dup: {
            Table& fds = table(event.pid);
            const Descriptor old = parse_descriptor(args.empty() ? std::string_view() : args[0]);
            const auto found = fds.find(old.fd);
            Entry copy = found != fds.end() ? found->second : Entry{old.endpoint, false};
            hold(fds, static_cast<int>(value), std::move(copy));
            break;
        }
        case Family::close:
            if (!args.empty())
                drop(table(event.pid), parse_descriptor(args[0]).fd, i);
            break;
        case Family::fork:
            if (value > 0) {
                const int child = static_cast<int>(value);
                if (event.args.find("CLONE_THREAD") == std::string::npos) {
                    Table copy = table(event.pid);
                    for (const auto& [fd, entry] : copy)
                        if (entry.writes)
                            ++holders_[entry.endpoint.id];
                    tables_[child] = std::move(copy);
                }
                if (const auto first = first_event_.find(child); first != first_event_.end())
                    arrow(i, first->second, ArrowKind::fork);
            }
            break;
        case Family::write:
            if (value > 0 && !args.empty())
                wrote(i, with_peer(parse_descriptor(args[0])), value);
            break;
        case Family::read:
            if (!args.empty())
                read(i, with_peer(parse_descriptor(args[0])), value);
            break;
        case Family::select:
            if (value > 0)
                became_ready(i);
            break;
        case Family::msgsnd:
            if (!args.empty())
                messages_[std::string(args[0])].push_back(i);
            break;
        case Family::msgrcv:
            if (!args.empty())
                received(i, std::string(args[0]));
            break;
        case Family::connect:
            if (!args.empty())
                connects_[parse_descriptor(args[0]).endpoint.id] = i;
            break;
        case Family::accept: {
            const Descriptor accepted = parse_descriptor(event.result);
            const auto found = connects_.find(accepted.endpoint.peer);
            if (!accepted.endpoint.peer.empty() && found != connects_.end())
                arrow(found->second, i, ArrowKind::connect);
            break;
        }
        case Family::exit:
            // The process lets go of its descriptors here, before strace reports its end.
            if (event.name == "exit_group" || processes_.tgid_of(event.pid) == event.pid)
                release_all(event.pid, i);
            break;
        case Family::kill:
            kills_.push_back(i);
            break;
        case Family::timer:
            timers_[processes_.tgid_of(event.pid)] = i;
            break;
        case Family::wait: {
            const auto found = exits_.find(static_cast<int>(value));
            if (value > 0 && found != exits_.end())
                arrow(found->second, i, ArrowKind::wait);
            break;
        }
        default:
            break;
        }
    }

    void wrote(std::size_t i, const Descriptor& to, long long bytes)
    {
        Table& fds = table(events_[i].pid);
        if (!fds.contains(to.fd) && to.fd >= 0)
            hold(fds, to.fd, {to.endpoint, true});
        const std::string channel = to.endpoint.channel_written();
        if (channel.empty())
            return;
        pending_[channel].push_back({i, bytes});
        written_[channel].push_back(i);
    }

    void read(std::size_t i, const Descriptor& from, long long bytes)
    {
        const std::string channel = from.endpoint.channel_read();
        if (channel.empty())
            return;
        if (bytes == 0) {
            const auto gone = last_writer_gone_.find(from.endpoint.id);
            if (gone != last_writer_gone_.end() && events_[gone->second].pid != events_[i].pid)
                arrow(gone->second, i, ArrowKind::eof);
            return;
        }
        // The bytes a read takes are the oldest ones written; the write that gave the first
        // of them is the one that released the read.
        auto& queue = pending_[channel];
        std::optional<std::size_t> source;
        while (bytes > 0 && !queue.empty()) {
            Pending& front = queue.front();
            if (!source)
                source = front.event;
            const long long taken = std::min(bytes, front.bytes);
            front.bytes -= taken;
            bytes -= taken;
            if (front.bytes == 0)
                queue.pop_front();
        }
        if (source && events_[*source].pid != events_[i].pid)
            arrow(*source, i, ArrowKind::data);
    }

    // A select or poll that returned: the write, made while it waited, into one of the
    // descriptors it watched.
    void became_ready(std::size_t i)
    {
        const Event& event = events_[i];
        for (const Descriptor& watched : descriptors_in(event.args)) {
            const auto found = written_.find(with_peer(watched).endpoint.channel_read());
            if (found == written_.end())
                continue;
            for (const std::size_t w : found->second) {
                if (events_[w].start >= event.start && events_[w].start <= event.end() && events_[w].pid != event.pid) {
                    arrow(w, i, ArrowKind::ready);
                    return;
                }
            }
        }
    }

    void received(std::size_t i, const std::string& queue)
    {
        auto& sent = messages_[queue];
        if (sent.empty())
            return;
        // The same text, when both calls show it (an old message may be waiting on the queue);
        // else the oldest one sent.
        const std::string text = message_text(events_[i].args);
        auto match = std::find_if(sent.begin(), sent.end(),
                                  [&](std::size_t s) { return message_text(events_[s].args) == text; });
        if (match == sent.end()) {
            if (!text.empty())
                return;
            match = sent.begin();
        }
        arrow(*match, i, ArrowKind::message);
        sent.erase(match);
    }

    // A signal delivered: the kill that sent it (matched by sender, target and signal), or,
    // for a timer's signal that no process sent, the call that set the timer.
    void deliver(std::size_t i)
    {
        const Event& signal = events_[i];
        const auto sender = sender_of(signal);
        const int target_tgid = processes_.tgid_of(signal.pid);
        for (auto k = kills_.rbegin(); sender && k != kills_.rend(); ++k) {
            const Event& kill = events_[*k];
            if (kill.pid != *sender && processes_.tgid_of(kill.pid) != *sender)
                continue;
            const auto args = split_args(kill.args);
            const auto target = int_arg(args, kill.name == "tgkill" ? 1 : 0);
            const bool named = !args.empty() && args.back() == signal.name;
            const bool reaches = target && (*target <= 0 || *target == signal.pid || *target == target_tgid);
            if (named && reaches) {
                arrow(*k, i, ArrowKind::signal);
                return;
            }
        }
        if (!sender && is_timer_signal(signal.name)) {
            if (const auto timer = timers_.find(target_tgid); timer != timers_.end())
                arrow(timer->second, i, ArrowKind::signal);
        }
    }

    // An open of a FIFO for reading waits for a writer and the other way round: the open of
    // the other end, made while one waited, released it.
    void match_fifo_opens()
    {
        struct Open {
            std::size_t event;
            bool writes;
        };
        std::map<std::string, std::vector<Open>> by_path;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            const Event& event = events_[i];
            if (event.kind != Kind::call || event.family != Family::open || event.failed() || !event.resumed)
                continue;
            const Descriptor opened = parse_descriptor(event.result);
            if (opened.endpoint.type != Endpoint::Type::path || event.args.find("O_RDWR") != std::string::npos)
                continue;
            by_path[opened.endpoint.id].push_back({i, event.args.find("O_WRONLY") != std::string::npos});
        }
        for (const auto& [path, opens] : by_path) {
            for (std::size_t w = 0; w < opens.size(); ++w) {
                const Event& wait = events_[opens[w].event];
                // Opens are in time order: only those after this one began can release it.
                for (std::size_t o = w + 1; o < opens.size(); ++o) {
                    const Event& release = events_[opens[o].event];
                    if (release.start > wait.end())
                        break;
                    if (opens[o].writes != opens[w].writes && release.pid != wait.pid) {
                        arrow(opens[o].event, opens[w].event, ArrowKind::open);
                        break;
                    }
                }
            }
        }
    }

    const std::vector<Event>& events_;
    const Processes& processes_;
    std::vector<Arrow> arrows_;
    std::unordered_map<int, std::size_t> first_event_;
    std::unordered_map<int, Table> tables_;  // by process (threads share their process's)
    std::unordered_map<std::string, int> holders_;  // write ends held, by object
    std::unordered_map<std::string, std::size_t> last_writer_gone_;
    std::unordered_map<std::string, std::deque<Pending>> pending_;  // bytes not yet read
    std::unordered_map<std::string, std::vector<std::size_t>> written_;
    std::unordered_map<std::string, std::deque<std::size_t>> messages_;  // by queue id
    std::unordered_map<std::string, std::size_t> connects_;  // by the connecting socket
    std::vector<std::size_t> kills_;
    std::unordered_map<int, std::size_t> timers_;  // by process
    std::unordered_map<int, std::size_t> exits_;
    std::unordered_map<std::string, std::string> peers_;  // socket inode -> its peer's
};

}  // namespace

std::vector<Arrow> find_arrows(const std::vector<Event>& events, const Processes& processes)
{
    return Matcher(events, processes).run();
}

}  // namespace timeline
