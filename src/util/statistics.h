// The summary figures the analyses share over lists of measurements: the
// arithmetic mean and the population standard deviation (divided by the
// count, not the count minus one), both in double precision.
#pragma once

#include <vector>

namespace quill {

// The values summed in order and divided by their count; 0 for no values.
double mean(const std::vector<double>& values);

// The square root of the mean squared distance from the mean; 0 for no values.
double population_std_dev(const std::vector<double>& values);

}  // namespace quill
