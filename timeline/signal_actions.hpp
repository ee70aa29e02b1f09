// What each signal of a trace did on arrival, by its process's actions at the time: ran a
// handler, was ignored (strace shows it all the same, and only a traced process holds it
// pending), or took its default action. The chart words the signal's row with it and the
// objects' history says whether a pending signal was delivered or discarded.
#pragma once

#include "events.hpp"
#include "processes.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace timeline {

enum class SignalAction : std::uint8_t { unknown, ignored, handled, fallback };

// Signals whose default action is to do nothing.
bool ignored_by_default(std::string_view signal);

// By event: unknown for an event that is not a signal's arrival. rt_sigaction's new action
// counts from its call on; execve keeps only SIG_IGN.
std::vector<SignalAction> signal_actions(const std::vector<Event>& events, const Processes& processes);

}  // namespace timeline
