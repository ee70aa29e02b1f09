// Which CPUs ipc_costs measures on: by default the two least busy of those it may use, or none
// when every one of them is busy.
//
// A round trip pinned to a CPU that another program keeps busy waits for that program's turn
// to end: at load 25 the pipe's round trip came out at 321 and 629 µs on the first two CPUs,
// against 14 µs left to the scheduler. So how busy each allowed CPU is, is read off /proc/stat
// twice, a moment apart, before anything is measured. This module works on the two texts, so
// it is tested on fixed ones; ipc_costs reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A CPU's counters from /proc/stat, in clock ticks: the time it was idle (idle and iowait: a
// CPU waiting for a disk runs whatever else is ready) and all its time (steal included: time
// the hypervisor gave to another machine is not time this one can use).
struct CpuTimes {
    int cpu = -1;
    std::uint64_t idle = 0, total = 0;
};

// The per-CPU lines of /proc/stat ("cpu3 user nice system idle iowait irq softirq steal ..."),
// in their order; the summary line "cpu" and lines that do not read as numbers are left out.
std::vector<CpuTimes> cpu_times(std::string_view proc_stat);

// The share of an interval a CPU was idle, from 0 to 1.
struct CpuIdle {
    int cpu = -1;
    double idle = 0;
};

// A CPU idle for at least this share of the moment sampled is idle enough to measure on. Both
// sides of a round trip wake up on their CPU once per trip; on a CPU busy for a share b of the
// time, a wake-up lands on another program's turn with a chance of about b, and then waits for
// it (up to a scheduler slice: hundreds of µs against a round trip of ten). With two CPUs
// busy b each, a trip meets no one with a chance of (1-b)²; for the median trip to be an
// undisturbed one that must stay above a half, so b below 0.29. At 75% idle, (0.75)² = 0.56.
inline constexpr double idle_enough = 0.75;

// Two CPUs whose idle shares lie closer than this are alike. Over the quarter second sampled a
// CPU's counters move by 25 ticks (at 100 Hz), so one tick is 4%, and a tick's difference says
// nothing. Of alike CPUs the lowest-numbered are taken: on an idle machine every run then
// measures on the same pair, which matters where pairs differ (on one virtual machine here,
// the pipe's round trip took 14 µs between CPUs 0 and 1 and 19 to 22 µs between others).
inline constexpr double alike = 0.05;

// What --cpus asked for.
struct CpuRequest {
    enum class Kind { least_busy, given, none } kind = Kind::least_busy;
    int measuring_cpu = -1, partner_cpu = -1;  // Kind::given
};

// The CPUs of a run and why.
struct CpuChoice {
    enum class How {
        least_busy,      // two of the most idle (see alike), both idle enough
        one_idle,        // both sides on the one CPU idle enough (or the only CPU allowed)
        all_busy,        // no allowed CPU idle enough: not pinned
        given,           // --cpus A,B
        none_asked,      // --cpus none
        first_allowed,   // /proc/stat could not be read: the first two allowed
    } how = How::first_allowed;
    int measuring_cpu = -1, partner_cpu = -1;  // -1: not pinned
    std::vector<int> allowed;                  // the CPUs this process may run on
    std::vector<CpuIdle> idle;                 // the allowed CPUs, most idle first; empty: unknown

    bool pinned() const { return measuring_cpu >= 0; }
    // The share of the moment before the run a CPU was idle; negative when unknown.
    double idle_of(int cpu) const;
};

// The allowed CPUs' idle shares between two readings of /proc/stat, most idle first (of two
// alike, the lower number first). A CPU missing from either reading, or whose counters did
// not move, is left out.
std::vector<CpuIdle> idle_between(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after,
                                  const std::vector<int>& allowed);

// The choice for a request, from two readings of /proc/stat taken a moment apart (either
// empty when it could not be read) and the CPUs this process may run on (at least one).
CpuChoice choose_cpus(const CpuRequest& request, std::string_view stat_before, std::string_view stat_after,
                      const std::vector<int>& allowed);

// Why these CPUs, for people: "the least busy of the 8 allowed (idle 97% and 95%)", "every
// allowed CPU was busy (the idlest, CPU 3, 12% idle)".
std::string why_these_cpus(const CpuChoice& choice);

// A share as a whole per cent: "97%".
std::string percent(double share);
