// Latency samples and their summary.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Summary {
    double p50 = 0, p99 = 0, max = 0;  // microseconds
    std::size_t count = 0;
};

// Takes the samples by value, so sorting leaves the caller's order alone. No samples give a
// summary of zeros.
inline Summary summarise(std::vector<double> us)
{
    Summary s;
    s.count = us.size();
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    // The index is q times the count, rounded down and held to the last sample: with 10 samples
    // p50 reads index 5 and p99 index 9.
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = us.back();
    return s;
}

}  // namespace bench
