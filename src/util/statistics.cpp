/*
 * Computes the mean and, from it in a second pass, the population standard deviation; an empty
 * list returns 0 before the division by the count, which would otherwise give NaN.
 */
#include "util/statistics.h"

#include <cmath>

namespace quill {

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

double population_std_dev(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    const double centre = mean(values);
    double squares = 0.0;
    for (double value : values) squares += (value - centre) * (value - centre);
    return std::sqrt(squares / static_cast<double>(values.size()));
}

}  // namespace quill
