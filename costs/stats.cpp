/*
 * Reduces timing samples to summary figures and sorts those summaries into ranks that admit ties.
 * summarize sorts the caller's vector in place, because its quantiles and order statistics are
 * read by position. The spread it stores is what medians_overlap compares, and rank_by_median uses
 * that comparison to decide where one rank ends and the next begins. Nothing is shared between
 * calls.
 */
#include "stats.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace {

// The smallest sample that at least `fraction` of the (sorted) samples do not exceed.
double quantile(const std::vector<double>& sorted, double fraction)
{
    // For 10 samples and 0.25, ceil(2.5) gives rank 3, so index 2. The clamp needs at least one
    // sample.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

double median_of(std::vector<double>& samples)
{
    const std::size_t n = samples.size();
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    if (n % 2 == 1)
        return *middle;
    // nth_element leaves nothing larger before middle, so with an even count the largest of that
    // part is the other central sample.
    return (*middle + *std::max_element(samples.begin(), middle)) / 2;
}

Summary summarize(std::vector<double>& samples, std::vector<double> pass_medians)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    Summary summary;
    summary.samples = n;
    summary.mean_ns = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(n);
    summary.median_ns = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    summary.p99_ns = quantile(samples, 0.99);
    summary.min_ns = samples.front();
    summary.q1_ns = quantile(samples, 0.25);
    summary.q3_ns = quantile(samples, 0.75);
    // Ranks counted from 1, as the order statistics are.
    const double half = static_cast<double>(n) / 2, reach = 0.98 * std::sqrt(static_cast<double>(n));
    // For n = 100 the reach is 9.8, giving ranks 40 and 61. Limits are applied while still in
    // double, since a small n makes half - reach negative, which size_t cannot hold.
    const auto low = static_cast<std::size_t>(std::max(1.0, std::floor(half - reach)));
    const auto high = static_cast<std::size_t>(std::min(static_cast<double>(n), std::ceil(half + 1 + reach)));
    summary.median_low_ns = samples[low - 1];
    summary.median_high_ns = samples[high - 1];
    summary.spread_low_ns = summary.median_low_ns;
    summary.spread_high_ns = summary.median_high_ns;
    for (double median : pass_medians) {
        summary.spread_low_ns = std::min(summary.spread_low_ns, median);
        summary.spread_high_ns = std::max(summary.spread_high_ns, median);
    }
    summary.pass_medians_ns = std::move(pass_medians);
    return summary;
}

bool medians_overlap(const Summary& a, const Summary& b)
{
    return a.spread_low_ns <= b.spread_high_ns && b.spread_low_ns <= a.spread_high_ns;
}

std::vector<Ranked> rank_by_median(const std::vector<Summary>& summaries)
{
    std::vector<std::size_t> by_median(summaries.size());
    std::iota(by_median.begin(), by_median.end(), std::size_t{0});
    std::stable_sort(by_median.begin(), by_median.end(), [&](std::size_t a, std::size_t b) {
        return summaries[a].median_ns < summaries[b].median_ns;
    });
    // Rows come in order of median, so a row overlaps some row of the current rank exactly when
    // it overlaps the one whose spread reaches highest.
    std::vector<Ranked> ranked;
    const Summary* highest = nullptr;
    for (std::size_t i = 0; i < by_median.size(); ++i) {
        const Summary& summary = summaries[by_median[i]];
        // A spread contains its own median, so a later row can miss an earlier one only by
        // starting above its upper end.
        if (highest == nullptr || !medians_overlap(*highest, summary)) {
            // Ranks skip after ties: if two rows share rank 2, the next gets 4.
            ranked.push_back({by_median[i], i + 1, 1});
            highest = &summary;
        } else {
            ranked.push_back({by_median[i], ranked.back().rank, 1});
            // Overlap chains: spreads 1-3, 2-6 and 5-8 share one rank, though the first and last
            // do not meet.
            if (summary.spread_high_ns > highest->spread_high_ns)
                highest = &summary;
        }
    }
    // Each rank's rows in their given order, and how many share it.
    for (auto first = ranked.begin(); first != ranked.end();) {
        const auto end = std::find_if(first, ranked.end(), [&](const Ranked& r) { return r.rank != first->rank; });
        std::sort(first, end, [](const Ranked& a, const Ranked& b) { return a.index < b.index; });
        for (auto row = first; row != end; ++row)
            row->tied = static_cast<std::size_t>(end - first);
        first = end;
    }
    return ranked;
}
