// What a figure reports of its samples.
#pragma once

#include <cstddef>
#include <vector>

struct Summary {
    double median_ns = 0;
    double p99_ns = 0;
    double min_ns = 0;
    std::size_t samples = 0;
};

// Sorts the samples (there is at least one) and reads the median, the 99th percentile (the
// smallest sample that at least 99% of the samples do not exceed) and the minimum off them.
Summary summarize(std::vector<double>& samples);
