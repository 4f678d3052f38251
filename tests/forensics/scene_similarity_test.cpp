/*
 * Compares the correlation of prepared histograms with OpenCV's `compareHist` for exact equality,
 * then checks the guards around it. The calls go in a fixed order: prepare each histogram, take
 * dot products for a group of them, and turn each product into a correlation. The final test
 * covers how the parts are weighted and how a similarity is rounded and clamped.
 */
#include "forensics/scene_similarity.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace quill::testing {
namespace {

// Histograms of every length around the blocks the sums are taken in, shaped
// like stored ones (a few peaks over a low floor) and some nearly alike.
std::vector<std::vector<float>> random_histograms(std::mt19937_64& random, std::size_t length, int count) {
    std::uniform_real_distribution<float> floor(0.0f, 0.01f);
    std::uniform_real_distribution<float> peak(0.0f, 0.4f);
    std::uniform_real_distribution<float> nudge(-0.002f, 0.002f);
    std::vector<std::vector<float>> histograms;
    for (int made = 0; made < count; ++made) {
        // Every third histogram is its predecessor with small changes. The first two are always
        // fresh, so `back()` has an element to return.
        if (made % 3 == 2) {
            std::vector<float> near = histograms.back();
            for (float& value : near) value = std::max(0.0f, value + nudge(random));
            histograms.push_back(near);
            continue;
        }
        std::vector<float> histogram(length);
        for (float& value : histogram) value = floor(random);
        // Peaks may land on the same position, in which case they add up.
        for (int peaks = 0; peaks < 3; ++peaks) histogram[random() % length] += peak(random);
        histograms.push_back(histogram);
    }
    return histograms;
}

// Takes copies because `cv::Mat` wraps the memory of the vector without copying it and needs a
// pointer to non-const data.
double library_correlation(std::vector<float> a, std::vector<float> b) {
    const int length = static_cast<int>(a.size());
    return cv::compareHist(cv::Mat(1, length, CV_32F, a.data()), cv::Mat(1, length, CV_32F, b.data()),
                           cv::HISTCMP_CORREL);
}

TEST(SceneSimilarity, TheCorrelationIsTheLibrarysToTheLastBit) {
    std::mt19937_64 random(7);
    int compared = 0;
    for (const std::size_t length : {2u, 3u, 4u, 5u, 7u, 8u, 31u, 32u, 63u, 64u, 65u, 67u}) {
        const std::vector<std::vector<float>> histograms = random_histograms(random, length, 24);
        std::vector<PreparedHistogram> prepared;
        for (const std::vector<float>& histogram : histograms) prepared.push_back(prepare_histogram(histogram));
        for (std::size_t i = 0; i < histograms.size(); ++i) {
            // Taken four at a time and one at a time: the same sums either way.
            for (std::size_t j = 0; j + 4 <= histograms.size(); j += 4) {
                // These pointers stay valid because `prepared` is complete by now; adding to it
                // could move its elements.
                const PreparedHistogram* others[] = {&prepared[j], &prepared[j + 1], &prepared[j + 2],
                                                     &prepared[j + 3]};
                double dots[4];
                histogram_dots(prepared[i], others, 4, dots);
                for (std::size_t at = 0; at < 4; ++at) {
                    double single = 0.0;
                    histogram_dots(prepared[i], &others[at], 1, &single);
                    EXPECT_EQ(single, dots[at]);
                    const double correlation = histogram_correlation(prepared[i], prepared[j + at], dots[at]);
                    const double expected = library_correlation(histograms[i], histograms[j + at]);
                    ASSERT_EQ(correlation, expected) << "length " << length << ", " << i << " with " << j + at;
                    ++compared;
                }
            }
        }
    }
    // 24 is a multiple of four, so the groups reach every pair, including each histogram with
    // itself: 12 lengths times 576 pairs, or 6912.
    EXPECT_EQ(compared, 12 * 24 * 24);
}

TEST(SceneSimilarity, HistogramsWithoutSpreadAreGuarded) {
    const PreparedHistogram constant = prepare_histogram({0.25f, 0.25f, 0.25f, 0.25f});
    const PreparedHistogram other_constant = prepare_histogram({0.5f, 0.5f, 0.5f, 0.5f});
    const PreparedHistogram shaped = prepare_histogram({0.5f, 0.25f, 0.125f, 0.125f});
    // The usual formula divides by the spread of both sides, which is 0 for a constant. Two
    // constants count as alike, a constant and a shape as unrelated, and an empty result means
    // that the formula can be used.
    EXPECT_EQ(correlation_without_spread(constant, other_constant), 1.0);
    EXPECT_EQ(correlation_without_spread(constant, shaped), 0.0);
    EXPECT_EQ(correlation_without_spread(shaped, shaped), std::nullopt);
    double dot = 0.0;
    const PreparedHistogram* others[] = {&shaped};
    histogram_dots(constant, others, 1, &dot);
    EXPECT_EQ(histogram_correlation(constant, shaped, dot), 0.0);
    // The array holds one pointer, so the count has to be refused before the entries are read.
    EXPECT_THROW(histogram_dots(shaped, others, kMostDotsAtOnce + 1, &dot), std::invalid_argument);
}

TEST(SceneSimilarity, TheRoundedSimilarityIsClampedAndFinite) {
    EXPECT_EQ(rounded_scene_similarity(65.04999), 65.0);
    EXPECT_EQ(rounded_scene_similarity(65.05001), 65.1);
    EXPECT_EQ(rounded_scene_similarity(-3.0), 0.0);
    EXPECT_EQ(rounded_scene_similarity(100.5), 100.0);
    // Not-a-number compares false with both limits, so clamping could not bring it into range, and
    // it is refused instead.
    EXPECT_THROW(rounded_scene_similarity(std::nan("")), std::domain_error);
    // The parts weigh 60, 20 and 20: 0.5 * 60 for the correlation, plus 20 each for equal
    // brightness and equal edge density.
    EXPECT_EQ(unrounded_scene_similarity(0.5, 0.0, 0.0, 0.1, 0.1), 70.0);
}

}  // namespace
}  // namespace quill::testing
