#include "processes.hpp"

#include <limits>
#include <unordered_set>
#include <utility>

namespace timeline {

std::string_view role_of(std::string_view program)
{
    // The catalogue's roles (tour.d/catalogue), turned into initialisers when configuring.
    static constexpr std::pair<std::string_view, std::string_view> roles[] = {
#include "roles.inc"
    };
    for (const auto& [name, role] : roles)
        if (name == program)
            return role;
    return {};
}

std::string Lane::title() const
{
    return program.empty() ? "pid " + std::to_string(os_pid(pid)) : program;
}

namespace {

std::string program_name(const Event& exec)
{
    return exec.text.substr(exec.text.rfind('/') + 1);
}

}  // namespace

Processes::Processes(const std::vector<Event>& events)
{
    struct Birth {
        int parent;
        bool thread;
        std::string program;  // what the parent ran when it forked
    };
    std::unordered_map<int, Birth> births;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        auto [slot, fresh] = index_.try_emplace(event.pid, lanes_.size());
        if (fresh) {
            Lane lane;
            lane.pid = lane.tgid = event.pid;
            lane.first = event.start;
            lane.first_event = i;
            if (const auto birth = births.find(event.pid); birth != births.end()) {
                const Lane& parent = lanes_[index_.at(birth->second.parent)];
                lane.parent = parent.pid;
                lane.program = birth->second.program;
                lane.thread = birth->second.thread;
                if (lane.thread)
                    lane.tgid = parent.tgid;
            }
            lanes_.push_back(std::move(lane));
        }
        Lane& lane = lanes_[slot->second];
        // A main thread that ended alone (pthread_exit) is gone from then on; strace reports
        // its end only when the last thread of its process ends.
        if (!(lane.thread_exit && event.kind == Kind::exited))
            lane.last = std::max(lane.last, event.kind == Kind::call ? event.end() : event.start);
        if (event.is_call(Family::exit) && event.name() == "exit")
            lane.thread_exit = true;
        if (event.kind != Kind::call || event.failed)
            continue;
        if (event.family == Family::fork) {
            if (event.has_value && event.value > 0 && event.value <= std::numeric_limits<int>::max())
                births[static_cast<int>(event.value)] = {event.pid, event.thread,
                                                         lane.became.empty() ? lane.program : lane.became};
        } else if (event.family == Family::exec && event.resumed) {
            std::string name = program_name(event);
            if (lane.program.empty())
                lane.program = std::move(name);
            else if (name != lane.program) {
                lane.became = std::move(name);
                lane.became_at = event.start;
            }
        }
    }
    // Roles: the program a task became (ls, grep, wc), a thread, a forked child, the part a
    // program of the suite plays, or the parent of children.
    for (Lane& lane : lanes_) {
        if (!lane.became.empty())
            lane.role = lane.became;
        else if (lane.thread)
            lane.role = "thread";
        else if (lane.parent != 0)
            lane.role = "child";
        else
            lane.role = role_of(lane.program);
    }
    std::unordered_set<int> parents;
    for (const Lane& lane : lanes_)
        if (lane.parent != 0 && !lane.thread)
            parents.insert(lane.parent);
    for (Lane& lane : lanes_)
        if (lane.role.empty() && parents.contains(lane.pid))
            lane.role = "parent";
    order_as_pipeline();
}

// A shell's pipeline (pipeline_dirs: the parent becomes wc, its children ls and grep) reads
// left to right as it was typed: a parent that became a program after its children did
// stands after the last of them.
void Processes::order_as_pipeline()
{
    std::unordered_map<int, std::size_t> last_child;  // parent pid -> index of its last child that became
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        if (lanes_[i].parent != 0 && !lanes_[i].thread && !lanes_[i].became.empty())
            last_child[lanes_[i].parent] = i;
    std::unordered_map<std::size_t, std::vector<std::size_t>> after;  // child index -> parents placed after it
    std::vector<bool> deferred(lanes_.size(), false);
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const auto found = last_child.find(lanes_[i].pid);
        if (!lanes_[i].became.empty() && found != last_child.end() && found->second > i) {
            after[found->second].push_back(i);
            deferred[i] = true;
        }
    }
    if (after.empty())
        return;
    std::vector<std::size_t> order;
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        if (deferred[i])
            continue;
        stack.push_back(i);
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            order.push_back(at);
            if (const auto found = after.find(at); found != after.end())
                for (auto p = found->second.rbegin(); p != found->second.rend(); ++p)
                    stack.push_back(*p);
        }
    }
    std::vector<Lane> ordered;
    ordered.reserve(lanes_.size());
    for (const std::size_t i : order)
        ordered.push_back(std::move(lanes_[i]));
    lanes_ = std::move(ordered);
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        index_[lanes_[i].pid] = i;
}

int Processes::lane_of(int pid) const
{
    const auto found = index_.find(pid);
    return found == index_.end() ? -1 : static_cast<int>(found->second);
}

int Processes::tgid_of(int pid) const
{
    const int lane = lane_of(pid);
    return lane < 0 ? pid : lanes_[static_cast<std::size_t>(lane)].tgid;
}

}  // namespace timeline
