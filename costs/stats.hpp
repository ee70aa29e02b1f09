// What a figure reports of its samples.
#pragma once

#include <cstddef>
#include <vector>

struct Summary {
    double median_ns = 0;
    double p99_ns = 0;
    double min_ns = 0;
    double q1_ns = 0, q3_ns = 0;              // the quartiles: half the samples lie between them
    double median_low_ns = 0, median_high_ns = 0;  // a 95% confidence interval of the median
    std::size_t samples = 0;
};

// Sorts the samples (there is at least one) and reads off them the median, the 99th percentile
// (the smallest sample that at least 99% of the samples do not exceed), the minimum, the
// quartiles (the same rule at 25% and 75%), and the confidence interval of the median: the
// samples of ranks n/2 -+ 0.98 sqrt(n), the order statistics that hold the true median with a
// probability of 95% whatever the distribution (binomial, in its normal approximation).
Summary summarize(std::vector<double>& samples);

// Whether the confidence intervals of two medians overlap, so that the samples do not say
// which of the two is smaller.
bool medians_overlap(const Summary& a, const Summary& b);
