#include "stats.hpp"

#include <algorithm>
#include <cmath>

Summary summarize(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double middle = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    const auto p99_rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    return Summary{middle, samples[std::max<std::size_t>(p99_rank, 1) - 1], samples.front(), n};
}
