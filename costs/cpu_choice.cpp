/*
 * Turns two texts of /proc/stat into a choice of CPUs and a sentence that explains it. Each text
 * is parsed into counters per CPU, the two sets are subtracted to give idle shares for the allowed
 * CPUs, and choose_cpus picks from that sorted list. The resulting CpuChoice keeps the list and
 * the reason, and why_these_cpus relies on both agreeing: some reasons index the list without
 * checking it.
 */
#include "cpu_choice.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The next blank-separated word of a line, which it consumes.
std::string_view next_word(std::string_view& line)
{
    // A line with nothing but blanks left becomes empty and yields an empty word, which cpu_times
    // takes as the end of the fields.
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = std::min(line.find(' '), line.size());
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
}

template <class Number>
bool read_number(std::string_view text, Number& value)
{
    // The whole text must be the number: "12x", an empty word and a value too large for the type
    // all fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string count_of_allowed(const CpuChoice& choice)
{
    return std::to_string(choice.allowed.size()) + " allowed";
}

// Takes from the CPUs (most idle first) the lowest-numbered of those alike to the idlest, and
// gives its number.
int take_idlest(std::vector<CpuIdle>& cpus)
{
    // The list must not be empty. With CPU 3 at 0.97, CPU 1 at 0.95 and CPU 0 at 0.90, the limit
    // is 0.92, so CPU 1 is taken; erasing it keeps the order, and a second call takes CPU 3.
    auto taken = cpus.begin();
    for (auto cpu = cpus.begin(); cpu != cpus.end() && cpu->idle > cpus.front().idle - alike; ++cpu)
        if (cpu->cpu < taken->cpu)
            taken = cpu;
    const int number = taken->cpu;
    cpus.erase(taken);
    return number;
}

}  // namespace

std::vector<CpuTimes> cpu_times(std::string_view proc_stat)
{
    std::vector<CpuTimes> cpus;
    while (!proc_stat.empty()) {
        const auto end = std::min(proc_stat.find('\n'), proc_stat.size());
        std::string_view line = proc_stat.substr(0, end);
        // A last line without a newline has no character to skip, and remove_prefix must not go
        // past the end.
        proc_stat.remove_prefix(std::min(end + 1, proc_stat.size()));
        const std::string_view name = next_word(line);
        CpuTimes times;
        if (name.size() <= 3 || name.substr(0, 3) != "cpu" || !read_number(name.substr(3), times.cpu))
            continue;
        // user nice system idle iowait irq softirq steal; guest and guest_nice, when given, are
        // already counted in user and nice. Kernels before 2.6.11 give fewer than eight.
        bool whole = true;
        for (int field = 0; field < 8; ++field) {
            const std::string_view word = next_word(line);
            std::uint64_t ticks = 0;
            // The first four fields are required: an empty word there fails in read_number and
            // drops the line. From the fifth on, it just ends the sum.
            if (word.empty() && field >= 4)
                break;
            if (!read_number(word, ticks)) {
                whole = false;
                break;
            }
            // "cpu3 10 0 5 80 5 0 0 0" gives a total of 100 and an idle time of 85.
            times.total += ticks;
            if (field == 3 || field == 4)
                times.idle += ticks;
        }
        if (whole)
            cpus.push_back(times);
    }
    return cpus;
}

double CpuChoice::idle_of(int cpu) const
{
    const auto found = std::find_if(idle.begin(), idle.end(), [cpu](const CpuIdle& c) { return c.cpu == cpu; });
    // Shares are never below 0, so -1 cannot be mistaken for one.
    return found == idle.end() ? -1 : found->idle;
}

std::vector<CpuIdle> idle_between(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after,
                                  const std::vector<int>& allowed)
{
    const auto find = [](const std::vector<CpuTimes>& times, int cpu) {
        return std::find_if(times.begin(), times.end(), [cpu](const CpuTimes& t) { return t.cpu == cpu; });
    };
    std::vector<CpuIdle> idle;
    for (int cpu : allowed) {
        const auto first = find(before, cpu), second = find(after, cpu);
        // The counters are unsigned: one that went backwards would wrap to a huge difference, and
        // an unchanged total would divide by zero.
        if (first == before.end() || second == after.end() || second->total <= first->total ||
            second->idle < first->idle)
            continue;
        // Idle from 800 to 880 while the total goes from 1000 to 1100 gives 0.8. The cap matters
        // when another counter steps back and idle grows by more than the total.
        const double share = static_cast<double>(second->idle - first->idle) / static_cast<double>(second->total - first->total);
        idle.push_back({cpu, std::min(share, 1.0)});
    }
    std::stable_sort(idle.begin(), idle.end(), [](const CpuIdle& a, const CpuIdle& b) {
        return a.idle > b.idle || (a.idle == b.idle && a.cpu < b.cpu);
    });
    return idle;
}

CpuChoice choose_cpus(const CpuRequest& request, std::string_view stat_before, std::string_view stat_after,
                      const std::vector<int>& allowed)
{
    CpuChoice choice;
    choice.allowed = allowed;
    // Worked out for every kind of request, because the explanation quotes idle shares for CPUs
    // given by hand too.
    choice.idle = idle_between(cpu_times(stat_before), cpu_times(stat_after), allowed);
    switch (request.kind) {
    case CpuRequest::Kind::given:
        choice.how = CpuChoice::How::given;
        choice.measuring_cpu = request.measuring_cpu;
        choice.partner_cpu = request.partner_cpu;
        return choice;
    case CpuRequest::Kind::none:
        choice.how = CpuChoice::How::none_asked;
        return choice;
    case CpuRequest::Kind::least_busy:
        break;
    }
    if (choice.idle.empty()) {
        // Nothing says which are busy: the first two allowed, as before there was a choice.
        choice.how = CpuChoice::How::first_allowed;
        if (!allowed.empty()) {
            choice.measuring_cpu = allowed.front();
            // A single allowed CPU serves both sides; with none allowed, both numbers stay -1 and
            // nothing is pinned.
            choice.partner_cpu = allowed.size() > 1 ? allowed[1] : allowed.front();
        }
        return choice;
    }
    // Filtering keeps the most-idle-first order that take_idlest depends on.
    std::vector<CpuIdle> candidates;
    for (const auto& cpu : choice.idle)
        if (cpu.idle >= idle_enough)
            candidates.push_back(cpu);
    if (candidates.empty()) {
        // The scheduler then places each wake-up on whichever CPU is free at that moment,
        // which no fixed pair can match.
        choice.how = CpuChoice::How::all_busy;
    } else if (candidates.size() == 1) {
        // Both sides on the one idle CPU: each round trip then costs two context switches,
        // which the header says (the same CPU), rather than a wait behind another program.
        choice.how = CpuChoice::How::one_idle;
        choice.measuring_cpu = choice.partner_cpu = candidates[0].cpu;
    } else {
        choice.how = CpuChoice::How::least_busy;
        // At least two candidates are left here, and the first call removes its CPU, so the
        // partner gets a different one.
        choice.measuring_cpu = take_idlest(candidates);
        choice.partner_cpu = take_idlest(candidates);
    }
    return choice;
}

// 0.749 gives "74%". The tiny addend makes up for rounding in the product: 0.29 * 100 falls just
// short of 29 and would otherwise show as 28%.
std::string percent(double share)
{
    // Down, so that a CPU shown as 75% idle is one that counted as idle enough.
    return std::to_string(static_cast<int>(std::floor(std::clamp(share, 0.0, 1.0) * 100 + 1e-9))) + "%";
}

std::string why_these_cpus(const CpuChoice& choice)
{
    switch (choice.how) {
    case CpuChoice::How::least_busy:
        return "the least busy of the " + count_of_allowed(choice) + " (idle " + percent(choice.idle_of(choice.measuring_cpu)) +
               " and " + percent(choice.idle_of(choice.partner_cpu)) + ")";
    // choose_cpus sets one_idle and all_busy only once the idle list is known not to be empty, so
    // idle[0] exists in both cases.
    case CpuChoice::How::one_idle:
        if (choice.allowed.size() == 1)
            return "the only CPU allowed (idle " + percent(choice.idle[0].idle) + ")";
        // The list can hold one entry even when several CPUs are allowed, since those without
        // usable counters are left out; the second share is quoted only if there is one.
        return "the only one of the " + count_of_allowed(choice) + " idle enough (idle " + percent(choice.idle[0].idle) +
               (choice.idle.size() > 1 ? ", the next " + percent(choice.idle[1].idle) : std::string()) + ")";
    case CpuChoice::How::all_busy:
        if (choice.allowed.size() == 1)
            return "the only CPU allowed was busy (CPU " + std::to_string(choice.idle[0].cpu) + ", " +
                   percent(choice.idle[0].idle) + " idle)";
        return "every allowed CPU was busy (the idlest of the " + std::to_string(choice.allowed.size()) + ", CPU " +
               std::to_string(choice.idle[0].cpu) + ", " + percent(choice.idle[0].idle) + " idle)";
    case CpuChoice::How::given: {
        const double measuring = choice.idle_of(choice.measuring_cpu), partner = choice.idle_of(choice.partner_cpu);
        // A CPU outside the allowed set, or one without usable counters, has no share to quote.
        if (measuring < 0 || partner < 0)
            return "as --cpus asked";
        if (choice.measuring_cpu == choice.partner_cpu)
            return "as --cpus asked (idle " + percent(measuring) + ")";
        return "as --cpus asked (idle " + percent(measuring) + " and " + percent(partner) + ")";
    }
    case CpuChoice::How::none_asked:
        return "as --cpus none asked";
    case CpuChoice::How::first_allowed:
        return (choice.allowed.size() == 1 ? std::string("the only CPU allowed")
                                           : "the first two of the " + count_of_allowed(choice)) +
               ": /proc/stat did not say which are busy";
    }
    return {};
}
