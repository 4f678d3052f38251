/*
 * Checks the mean and the standard deviation on one table, where an empty list gives 0 for both.
 */
#include "util/statistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace quill {
namespace {

TEST(Statistics, MeanAndPopulationStandardDeviation) {
    struct Case {
        std::vector<double> values;
        double mean;
        double std_dev;
    };
    // In the third row the squared distances from 5 add up to 32; 32 / 8 is 4, whose root is 2.
    const Case cases[] = {
        {{}, 0.0, 0.0},
        {{7.0}, 7.0, 0.0},
        {{2, 4, 4, 4, 5, 5, 7, 9}, 5.0, 2.0},  // the sample deviation would be 2.138
        {{0.0, 255.0}, 127.5, 127.5},
        {{-1.0, 1.0}, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(mean(c.values), c.mean) << c.values.size() << " values";
        EXPECT_DOUBLE_EQ(population_std_dev(c.values), c.std_dev) << c.values.size() << " values";
    }
}

}  // namespace
}  // namespace quill
