// The clock every figure is read from, and the loop that takes the samples of one figure.
//
// The clock is clock_gettime(CLOCK_MONOTONIC), read through the vDSO on every architecture
// Linux runs on. Its own cost, one reading, is measured once (reading_cost_ns) and taken off
// every timed span, so a figure is the cost of the calls between the two readings alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

inline std::int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The median span between two back-to-back readings: what one reading adds to a span.
double measure_reading_cost();

// How long one figure may take and how many samples it keeps.
struct Plan {
    std::int64_t warmup_end = 0;  // before this moment, the operation runs untimed
    std::int64_t deadline = 0;    // sampling stops at this moment, once min_samples are in
    std::int64_t hard_stop = 0;   // and here in any case
    std::size_t max_samples = 0;
    std::size_t min_samples = 0;
    double reading_cost = 0;      // subtracted from every span
    std::int64_t pause_ns = 0;    // a sleep between samples (none by default), untimed
};

// Sleeps about ns nanoseconds; a signal may cut it short.
void pause_for(std::int64_t ns);

// Runs op() untimed until the warm-up ends, then times it once per sample until the plan says
// stop. Between the two clock readings there is the call of op() alone (inlined: op is a
// lambda) and the calls it makes; the sample is stored after the second reading. A sample is
// the span less one clock reading, divided by `per` (the number of operations op() makes).
// after() runs untimed after each sample (to undo what op() made), and then the plan's pause, if
// any. Returns false when op() fails; errno then tells why.
template <class Op, class After>
bool take_samples(std::vector<double>& samples, const Plan& plan, double per, Op&& op, After&& after)
{
    samples.clear();
    while (now_ns() < plan.warmup_end) {
        if (!op())
            return false;
        after();
    }
    for (;;) {
        const std::int64_t start = now_ns();
        const bool ok = op();
        const std::int64_t end = now_ns();
        if (!ok)
            return false;
        samples.push_back((static_cast<double>(end - start) - plan.reading_cost) / per);
        after();
        if (samples.size() >= plan.max_samples || end >= plan.hard_stop ||
            (end >= plan.deadline && samples.size() >= plan.min_samples))
            return true;
        if (plan.pause_ns > 0)
            pause_for(plan.pause_ns);
    }
}

template <class Op>
bool take_samples(std::vector<double>& samples, const Plan& plan, double per, Op&& op)
{
    return take_samples(samples, plan, per, op, [] {});
}
