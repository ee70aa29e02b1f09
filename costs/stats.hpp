// What a figure reports of its samples.
#pragma once

#include <cstddef>
#include <vector>

struct Summary {
    double median_ns = 0;
    double mean_ns = 0;  // for comparing with tools that give a mean; the table shows the median
    double p99_ns = 0;
    double min_ns = 0;
    double q1_ns = 0, q3_ns = 0;              // the quartiles: half the samples lie between them
    double median_low_ns = 0, median_high_ns = 0;  // a 95% confidence interval of the median
    // The spread rows are ranked by: the confidence interval, widened to take in the medians of
    // the run's passes over the figures when they lie outside it.
    double spread_low_ns = 0, spread_high_ns = 0;
    std::vector<double> pass_medians_ns;  // one per pass that took samples; empty: one pass
    std::size_t samples = 0;
};

// Sorts the samples (there is at least one) and reads off them the mean, the median, the 99th percentile
// (the smallest sample that at least 99% of the samples do not exceed), the minimum, the
// quartiles (the same rule at 25% and 75%), and the confidence interval of the median: the
// samples of ranks n/2 -+ 0.98 sqrt(n), the order statistics that hold the true median with a
// probability of 95% whatever the distribution (binomial, in its normal approximation).
//
// The interval says how well the samples pin their median, as if all were taken under the same
// conditions. They are not: load that comes and goes moves a figure by more than that, between
// runs and between the passes of one run. So when the samples were taken in passes, the median
// of each pass's own samples is given too, and the spread reaches from the lowest of them and
// the interval's lower end to the highest of them and its upper end.
Summary summarize(std::vector<double>& samples, std::vector<double> pass_medians = {});

// The median of some samples (at least one), which it reorders.
double median_of(std::vector<double>& samples);

// Whether the spreads of two medians overlap, so that the run does not say which of the two
// is smaller.
bool medians_overlap(const Summary& a, const Summary& b);

// A row's place in a ranking: which summary, its rank (1 for the smallest median; rows of
// one rank share the rank of the first of them), and how many rows share it.
struct Ranked {
    std::size_t index = 0;
    std::size_t rank = 0;
    std::size_t tied = 1;
};

// Orders summaries by median into ranks. A row joins the rank above when its spread
// overlaps the spread of any row already in that rank, so rows in different ranks never
// overlap, and their order is what the samples say; the order within a rank they do not say.
// Within a rank the rows keep the order they were given in, so that two runs whose tied rows
// traded places by a little print them alike.
std::vector<Ranked> rank_by_median(const std::vector<Summary>& summaries);
