/*
 * Finds the cost of a clock reading from many back-to-back pairs, and provides the sleep that
 * take_samples makes between samples.
 */
#include "clock.hpp"

#include <algorithm>
#include <ctime>

double measure_reading_cost()
{
    constexpr std::size_t readings = 20001;
    std::vector<std::int64_t> spans(readings);
    for (auto& span : spans) {
        const std::int64_t first = now_ns();
        const std::int64_t second = now_ns();
        span = second - first;
    }
    // The count is odd, so index 10000 is the exact median; a few interrupted pairs cannot shift
    // it as they would a mean.
    const auto middle = spans.begin() + readings / 2;
    std::nth_element(spans.begin(), middle, spans.end());
    return static_cast<double>(*middle);
}

void pause_for(std::int64_t ns)
{
    const timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&pause, nullptr);
}
