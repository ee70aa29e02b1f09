#include "trust.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

std::string load_text(double load)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", load);
    return text;
}

// The CPUs given by --cpus that were not idle enough, as a clause; empty when both were.
std::string busy_given_cpus(const CpuChoice& cpus)
{
    std::vector<int> busy;
    for (int cpu : {cpus.measuring_cpu, cpus.partner_cpu})
        if (const double idle = cpus.idle_of(cpu); idle >= 0 && idle < idle_enough &&
                                                   std::find(busy.begin(), busy.end(), cpu) == busy.end())
            busy.push_back(cpu);
    if (busy.empty())
        return {};
    if (busy.size() == 1)
        return "CPU " + std::to_string(busy[0]) + " (--cpus) was " + percent(cpus.idle_of(busy[0])) +
               " idle before the run";
    return "CPUs " + std::to_string(busy[0]) + " and " + std::to_string(busy[1]) + " (--cpus) were " +
           percent(cpus.idle_of(busy[0])) + " and " + percent(cpus.idle_of(busy[1])) + " idle before the run";
}

// How far apart the passes of at least half the figures lie (a figure's highest pass median
// over its lowest, less one), over the figures taken in more than one pass; negative when
// there are none.
double middle_pass_move(const std::vector<Figure>& figures)
{
    std::vector<double> moves;
    for (const auto& figure : figures) {
        const auto& passes = figure.summary.pass_medians_ns;
        if (!figure.skipped.empty() || passes.size() < 2)
            continue;
        const auto [lowest, highest] = std::minmax_element(passes.begin(), passes.end());
        if (*lowest > 0)
            moves.push_back(*highest / *lowest - 1);
    }
    if (moves.empty())
        return -1;
    // In descending order, the move at place ceil(n/2): at least half the figures moved as far.
    const auto middle = moves.begin() + static_cast<std::ptrdiff_t>((moves.size() - 1) / 2);
    std::nth_element(moves.begin(), middle, moves.end(), std::greater<>());
    return *middle;
}

}  // namespace

std::string Trust::why() const
{
    std::string text;
    for (const auto& reason : reasons)
        text += (text.empty() ? "" : "; ") + reason;
    return text;
}

Trust judge_trust(const CpuChoice& cpus, double load_start, double load_end, int cpus_online,
                  const std::vector<Figure>& figures)
{
    Trust trust;
    const bool none_idle = !cpus.idle.empty() && cpus.idle.front().idle < idle_enough;
    if (cpus.how == CpuChoice::How::all_busy || (cpus.how == CpuChoice::How::none_asked && none_idle))
        trust.reasons.push_back("every allowed CPU was busy before the run (the idlest, CPU " +
                                std::to_string(cpus.idle.front().cpu) + ", " + percent(cpus.idle.front().idle) +
                                " idle)");
    else if (cpus.how == CpuChoice::How::given)
        if (std::string busy = busy_given_cpus(cpus); !busy.empty())
            trust.reasons.push_back(std::move(busy));
    const double load = std::max(load_start, load_end);
    if (cpus_online > 0 && load > cpus_online)
        trust.reasons.push_back("the load average reached " + load_text(load) + ", above the " +
                                std::to_string(cpus_online) + " CPUs");
    if (const double move = middle_pass_move(figures); move > passes_apart)
        trust.reasons.push_back("half the figures moved by " + std::to_string(static_cast<long>(move * 100)) +
                                "% or more from one pass to another");
    trust.trusted = trust.reasons.empty();
    return trust;
}
