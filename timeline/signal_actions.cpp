/*
 * Walks the events once, in order, keeping the latest action text that each process set for each
 * signal name. Every signal event is then judged against that table as it stands at that moment,
 * so a later change doesn't alter an earlier verdict.
 */
#include "signal_actions.hpp"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace timeline {

namespace {

// The standard library has no hash for a pair.
struct ActionHash {
    std::size_t operator()(const std::pair<int, std::string>& p) const
    {
        return std::hash<int>()(p.first) ^ std::hash<std::string>()(p.second);
    }
};

}  // namespace

bool ignored_by_default(std::string_view signal)
{
    return signal == "SIGCHLD" || signal == "SIGURG" || signal == "SIGWINCH";
}

std::vector<SignalAction> signal_actions(const std::vector<Event>& events, const Processes& processes)
{
    std::unordered_map<std::pair<int, std::string>, std::string, ActionHash> actions;
    std::vector<SignalAction> result(events.size(), SignalAction::unknown);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        // Threads share their process's actions, hence tgid.
        const int process = processes.tgid_of(event.pid);
        if (event.is_call(Family::sigaction) && !event.failed && !event.detail().empty())
            actions[{process, std::string(event.word())}] = std::string(event.detail());
        if (event.kind != Kind::signal)
            continue;
        const auto found = actions.find({process, std::string(event.name())});
        // Without a recorded action SIG_DFL applies: SIGCHLD then comes out ignored, SIGTERM
        // fallback.
        const std::string_view action = found == actions.end() ? std::string_view("SIG_DFL") : found->second;
        if (action == "SIG_IGN" || (action == "SIG_DFL" && ignored_by_default(event.name())))
            result[i] = SignalAction::ignored;
        else
            result[i] = action == "SIG_DFL" ? SignalAction::fallback : SignalAction::handled;
    }
    return result;
}

}  // namespace timeline
