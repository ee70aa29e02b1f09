#include "chart_marks.hpp"

#include "chart_words.hpp"
#include "signal_actions.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace timeline {

int drawn_lane(const ChartPlan& plan, int lane)
{
    if (lane < 0)
        return -1;
    return std::min(lane, static_cast<int>(plan.shown_lanes.size()));
}

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

bool system_path(std::string_view path)
{
    for (const std::string_view prefix : {"/etc/", "/lib", "/usr/", "/proc/", "/sys/", "/dev/", "/run/", "/var/"})
        if (path.starts_with(prefix))
            return true;
    return false;
}

class Planner {
public:
    Planner(const Timeline& t, std::size_t max_lanes, std::string_view print_glyph,
            const std::vector<words::Origin>& origins)
        : t_(t), print_(print_glyph), origins_(origins), read_channels_(t.objects.size(), false), written_channels_(t.objects.size(), false)
    {
        const std::size_t lanes = t.processes.lanes().size();
        const std::size_t fit = std::max<std::size_t>(1, max_lanes);
        const std::size_t shown = lanes <= fit ? lanes : fit - 1;
        for (std::size_t i = 0; i < shown; ++i)
            plan_.shown_lanes.push_back(static_cast<int>(i));
        plan_.folded = lanes - shown;
        plan_.waits.resize(plan_.drawn());
        plan_.stops.resize(plan_.drawn());
        plan_.first.assign(plan_.drawn(), max_micros);
        plan_.last.assign(plan_.drawn(), 0);
        for (std::size_t i = 0; i < lanes; ++i) {
            const auto d = static_cast<std::size_t>(drawn_lane(plan_, static_cast<int>(i)));
            plan_.first[d] = std::min(plan_.first[d], t.processes.lanes()[i].first);
            plan_.last[d] = std::max(plan_.last[d], t.processes.lanes()[i].last);
        }
        for (const Arrow& arrow : t_.arrows) {
            endpoints_.insert(arrow.from);
            // A child's first step is housekeeping; the arrow to its lane says it began.
            if (arrow.kind != ArrowKind::fork)
                endpoints_.insert(arrow.to);
        }
        learn();
    }

    ChartPlan plan()
    {
        collect();
        std::stable_sort(plan_.marks.begin(), plan_.marks.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
        return std::move(plan_);
    }

private:
    const Lane& lane(int index) const { return t_.processes.lanes()[static_cast<std::size_t>(index)]; }

    // An rt_sigaction that sets a handler (or SIG_IGN), not one that only asks or restores.
    static bool installs_handler(const Event& event)
    {
        return !event.detail().empty() && event.detail() != "SIG_DFL";
    }

    // An open of a file of the lesson (a FIFO, a file in the working directory), not of a
    // library, a locale or a directory.
    bool lesson_open(const Event& event) const
    {
        return !event.directory && !system_path(t_.objects[event.returned.object].id) && !event.text.starts_with("/");
    }

    void learn()
    {
        for (const Event& event : t_.events) {
            if (event.is_call(Family::open) && lesson_open(event) && event.returned.object != no_object)
                lesson_paths_.insert(event.returned.object);
            if (event.kind != Kind::call || event.failed)
                continue;
            if (event.family == Family::read) {
                if (const ObjectId c = t_.objects.channel_read(event.fd.object); c != no_object)
                    read_channels_[c] = true;
            } else if (event.family == Family::write) {
                if (const ObjectId c = t_.objects.channel_written(event.fd.object); c != no_object)
                    written_channels_[c] = true;
            }
        }
    }

    // Whether a read's descriptor brings data some traced process wrote, or a write's takes
    // data to one that reads. A terminal never does: it is the keyboard and the screen.
    bool between_traced(const Event& event) const
    {
        if (event.family == Family::read) {
            const ObjectId c = t_.objects.channel_read(event.fd.object);
            return c != no_object && written_channels_[c];
        }
        const ObjectId c = t_.objects.channel_written(event.fd.object);
        return c != no_object && read_channels_[c];
    }

    // A write to standard output or error (or a terminal) that no traced process reads: a
    // line printed.
    bool printed(const Event& event) const
    {
        if (!event.is_call(Family::write) || event.failed)
            return false;
        const bool screen = event.fd.fd == 1 || event.fd.fd == 2 || t_.objects.is_device(event.fd.object);
        return screen && !between_traced(event);
    }

    // Whether an event is one the lesson is about, rather than the loader's or a utility's
    // housekeeping.
    bool shown(std::size_t index) const
    {
        const Event& event = t_.events[index];
        if (event.kind != Kind::call || endpoints_.contains(index) || t_.waited[index])
            return true;
        const Object& object = t_.objects[event.fd.object];
        const bool lesson_object = object.type == Object::Type::pipe || object.type == Object::Type::socket ||
                                   lesson_paths_.contains(event.fd.object);
        // Once a process became a utility, only its reading and writing of pipes matter, not
        // its housekeeping.
        const Lane& owner = lane(t_.processes.lane_of(event.pid));
        if (!owner.became.empty() && event.start > owner.became_at)
            return object.type == Object::Type::pipe &&
                   (event.family == Family::read || event.family == Family::write || event.family == Family::close);
        switch (event.family) {
        case Family::open:
            return lesson_open(event);
        case Family::read:
        case Family::write:
        case Family::close:
        case Family::dup:
            return lesson_object;
        case Family::fcntl:
            return lesson_object && event.word().starts_with("F_DUPFD");
        case Family::exec:
            return !event.failed;
        case Family::exit:
            // A thread that ends alone: the main thread's pthread_exit.
            return event.name() == "exit" && t_.processes.tgid_of(event.pid) == event.pid &&
                   t_.processes.lanes().size() > 1;
        case Family::other:
        case Family::restart:
            return false;
        case Family::sigaction:
            return installs_handler(event);
        default:
            return true;
        }
    }

    Style style_of(const Event& event) const
    {
        switch (event.kind) {
        case Kind::signal:
        case Kind::stopped:
            return Style::signal;
        case Kind::killed:
            return Style::fault;
        case Kind::exited:
            return Style::dim;
        case Kind::call:
            break;
        }
        return event.failed ? Style::fault : Style::plain;
    }

    using Action = SignalAction;

    void learn_actions() { actions_ = signal_actions(t_.events, t_.processes); }

    // A call that a signal the process ignores interrupted (only because strace stopped it)
    // and that the kernel then restarted is one wait: the first half is continued by the
    // second.
    void learn_restarts()
    {
        continues_.assign(t_.events.size(), none);
        continued_.assign(t_.events.size(), false);
        std::unordered_map<int, std::size_t> pending;  // by task: its interrupted call
        for (std::size_t i = 0; i < t_.events.size(); ++i) {
            const Event& event = t_.events[i];
            const auto found = pending.find(event.pid);
            if (event.kind == Kind::signal) {
                if (found != pending.end() && actions_[i] != Action::ignored)
                    pending.erase(found);
                continue;
            }
            if (event.kind != Kind::call)
                continue;
            if (found != pending.end()) {
                const Event& first = t_.events[found->second];
                const bool again = event.family == Family::restart ||
                                   (event.family == first.family && event.fd.fd == first.fd.fd && event.name() == first.name());
                if (again && t_.waited[found->second]) {
                    continues_[i] = found->second;
                    continued_[found->second] = true;
                }
                pending.erase(found);
            }
            if (event.interrupted)
                pending[event.pid] = i;
        }
    }

    // Where a wait that began with a chain of restarted calls began.
    Micros chain_start(std::size_t i) const
    {
        while (continues_[i] != none)
            i = continues_[i];
        return t_.events[i].start;
    }

    // A signal's row: what it did, and where it came from when no traced event sent it.
    std::string signal_text(std::size_t index, const std::string& plain) const
    {
        const Event& event = t_.events[index];
        const words::Origin& origin = origins_[index];
        std::string name = printable(event.name());
        if (origin.from == words::Origin::From::key)
            name += " (" + origin.words + ")";
        else if (origin.from == words::Origin::From::untraced)
            name = origin.words;
        const std::string said = origin.from == words::Origin::From::none ? "" : ":";
        switch (actions_[index]) {
        case Action::ignored: return name + said + " ignored, seen only by strace";
        case Action::handled: return name + ": handler runs";
        case Action::fallback:
        case Action::unknown: break;
        }
        if (event.name() == "SIGCONT")
            return said.empty() ? plain : name + ": continued";
        return name + said + " arrives";
    }

    // Adds a row; in the lane of the folded processes, the row names its pid.
    void add(Mark mark, int real_lane)
    {
        if (plan_.folded > 0 && mark.lane == static_cast<int>(plan_.shown_lanes.size()))
            mark.text = std::to_string(os_pid(lane(real_lane).pid)) + ": " + mark.text;
        plan_.marks.push_back(std::move(mark));
    }

    void collect()
    {
        learn_actions();
        learn_restarts();
        std::unordered_map<std::size_t, std::string> notes;  // "< setitimer" on a target in its own lane
        for (const Arrow& arrow : t_.arrows)
            if (drawn_lane(plan_, t_.processes.lane_of(t_.events[arrow.from].pid)) ==
                drawn_lane(plan_, t_.processes.lane_of(t_.events[arrow.to].pid)))
                notes[arrow.to] = " < " + printable(t_.events[arrow.from].name());
        // When a stopped task went on: its next event, or its lane's end.
        std::vector<Micros> resumed_at(t_.events.size(), 0);
        {
            std::unordered_map<int, Micros> next;
            for (std::size_t i = t_.events.size(); i-- > 0;) {
                const Event& event = t_.events[i];
                const auto found = next.find(event.pid);
                resumed_at[i] = found != next.end() ? found->second : lane(t_.processes.lane_of(event.pid)).last;
                if (event.kind != Kind::stopped)
                    next[event.pid] = event.start;
            }
        }
        for (std::size_t i = 0; i < t_.events.size(); ++i) {
            const Event& event = t_.events[i];
            const int real_lane = t_.processes.lane_of(event.pid);
            const int lane = drawn_lane(plan_, real_lane);
            if (printed(event)) {
                const std::string& text = event.text;
                std::size_t from = 0;
                bool first = true;
                do {
                    auto end = text.find('\n', from);
                    if (end == std::string::npos)
                        end = text.size();
                    add({event.start, lane, std::string(print_) + " " + printable(text.substr(from, end - from)),
                         Style::print, Rail::print, first ? std::optional(i) : std::nullopt, false},
                        real_lane);
                    first = false;
                    from = end + 1;
                } while (from < text.size());
                continue;
            }
            const auto d = static_cast<std::size_t>(lane);
            if (continues_[i] != none) {
                // The second half of one wait: its bar runs from the first half's start.
                if (!continued_[i])
                    end_wait(i, chain_start(i), lane, real_lane);
                continue;
            }
            if (!shown(i))
                continue;
            std::string text = words::describe(t_, event, between_traced(event));
            if (event.kind == Kind::signal)
                text = signal_text(i, text);
            if (const auto note = notes.find(i); note != notes.end())
                text += note->second;
            const bool waits = t_.waited[i];
            // A quick read is drawn when it returned with what it took.
            const Micros at = !waits && matched_at_end(event) ? event.end() : event.start;
            add({at, lane, text, waits ? Style::wait : style_of(event), waits ? Rail::wait_start : Rail::mark, i},
                real_lane);
            if (waits && !continued_[i])
                end_wait(i, event.start, lane, real_lane);
            if (event.kind == Kind::signal && origins_[i].from != words::Origin::From::none &&
                actions_[i] != Action::ignored)
                plan_.outside.push_back({event.start, i, {}, text});
            if (event.kind == Kind::stopped)
                plan_.stops[d].push_back({event.start, resumed_at[i]});
        }
        for (auto& periods : plan_.waits)
            std::stable_sort(periods.begin(), periods.end(), [](const Period& a, const Period& b) { return a.from < b.from; });
        std::stable_sort(plan_.outside.begin(), plan_.outside.end(),
                         [](const OutsideRelease& a, const OutsideRelease& b) { return a.at < b.at; });
    }

    // The end of the wait of event i, which began at from: what released it, when that came
    // from outside (the keyboard), then how long it waited.
    void end_wait(std::size_t i, Micros from, int lane, int real_lane)
    {
        const Event& event = t_.events[i];
        plan_.waits[static_cast<std::size_t>(lane)].push_back({from, event.end()});
        if (origins_[i].from == words::Origin::From::typed) {
            add({event.end(), lane, origins_[i].words, Style::arrow, Rail::within_wait, std::nullopt}, real_lane);
            plan_.outside.push_back({event.end(), i, words::describe(t_, event, between_traced(event)), origins_[i].words});
        }
        std::string end = (event.resumed ? "waited " : "still waiting after ") + words::seconds(event.end() - from);
        if (event.interrupted)
            end += ", interrupted";
        add({event.end(), lane, end, Style::wait, Rail::wait_end, std::nullopt}, real_lane);
    }

    const Timeline& t_;
    std::string_view print_;
    const std::vector<words::Origin>& origins_;  // by event
    ChartPlan plan_;
    std::unordered_set<std::size_t> endpoints_;
    std::vector<bool> read_channels_, written_channels_;  // by object
    std::unordered_set<ObjectId> lesson_paths_;           // files opened by the lesson's own calls
    std::vector<Action> actions_;        // by event: what a signal did
    std::vector<std::size_t> continues_; // by event: the interrupted call it restarts, or none
    std::vector<bool> continued_;        // by event: a later call restarts it
};

}  // namespace

ChartPlan plan_chart(const Timeline& t, std::size_t max_lanes, std::string_view print_glyph,
                     const std::vector<words::Origin>& origins)
{
    return Planner(t, max_lanes, print_glyph, origins).plan();
}

}  // namespace timeline
