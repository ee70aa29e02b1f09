#include "stats.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The smallest sample that at least `fraction` of the (sorted) samples do not exceed.
double quantile(const std::vector<double>& sorted, double fraction)
{
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Summary summarize(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    Summary summary;
    summary.samples = n;
    summary.median_ns = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    summary.p99_ns = quantile(samples, 0.99);
    summary.min_ns = samples.front();
    summary.q1_ns = quantile(samples, 0.25);
    summary.q3_ns = quantile(samples, 0.75);
    // Ranks counted from 1, as the order statistics are.
    const double half = static_cast<double>(n) / 2, reach = 0.98 * std::sqrt(static_cast<double>(n));
    const auto low = static_cast<std::size_t>(std::max(1.0, std::floor(half - reach)));
    const auto high = static_cast<std::size_t>(std::min(static_cast<double>(n), std::ceil(half + 1 + reach)));
    summary.median_low_ns = samples[low - 1];
    summary.median_high_ns = samples[high - 1];
    return summary;
}

bool medians_overlap(const Summary& a, const Summary& b)
{
    return a.median_low_ns <= b.median_high_ns && b.median_low_ns <= a.median_high_ns;
}
