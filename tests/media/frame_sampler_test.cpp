/*
 * Checks which frames of a video are sampled and that the right ones are read. Position lists and
 * number conversion are tested as plain arithmetic; reading uses a clip whose frames show their
 * own number, so a wrong seek is visible in the picture.
 */
#include "media/frame_sampler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "media/video_capture.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

// Positions are multiples of total / limit in whole numbers, with a step of at least 1: 100 / 8 =
// 12 ends at 84, and 15 / 8 = 1 takes the first eight frames. The forms differ without frames:
// at_least_one still gives position 0, at_most_total gives none for a negative total.
TEST(FrameSampler, PositionsInBothForms) {
    struct Case {
        std::int64_t total;
        int limit;
        SampleCount form;
        std::vector<std::int64_t> positions;
    };
    const Case cases[] = {
        {0, 8, SampleCount::at_least_one, {0}},
        {5, 8, SampleCount::at_least_one, {0, 1, 2, 3, 4}},
        {8, 8, SampleCount::at_least_one, {0, 1, 2, 3, 4, 5, 6, 7}},
        {15, 8, SampleCount::at_least_one, {0, 1, 2, 3, 4, 5, 6, 7}},
        {100, 8, SampleCount::at_least_one, {0, 12, 24, 36, 48, 60, 72, 84}},
        {1000, 8, SampleCount::at_least_one, {0, 125, 250, 375, 500, 625, 750, 875}},
        {-4, 8, SampleCount::at_least_one, {0}},
        {100, 0, SampleCount::at_least_one, {}},
        {2, 6, SampleCount::at_most_total, {0, 1}},
        {100, 5, SampleCount::at_most_total, {0, 20, 40, 60, 80}},
        {7, 5, SampleCount::at_most_total, {0, 1, 2, 3, 4}},
        {-7, 5, SampleCount::at_most_total, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample_positions(c.total, c.limit, c.form), c.positions) << c.total << " " << c.limit;
    }
}

TEST(VideoCapture, PropertiesTruncateTowardZeroWithinTheWholeNumberRange) {
    EXPECT_EQ(truncate_to_integer(29.97), 29);
    EXPECT_EQ(truncate_to_integer(-2.9), -2);
    EXPECT_EQ(truncate_to_integer(-9223372036854775808.0), INT64_MIN);
    // This is 2^63, one more than the largest 64-bit integer, while -2^63 above still fits; values
    // out of range become 0.
    EXPECT_EQ(truncate_to_integer(9223372036854775808.0), 0);
    EXPECT_EQ(truncate_to_integer(-1e19), 0);
    EXPECT_EQ(truncate_to_integer(std::nan("")), 0);
}

TEST(FrameSampler, NoFramesLeaveNothingToDivideByInTheAtMostForm) {
    EXPECT_THROW(sample_positions(0, 5, SampleCount::at_most_total), std::domain_error);
}

TEST(FrameSampler, ReadsTheFrameOfEachPositionAndSkipsThoseThatCannotBeRead) {
    testing::TempDir folder;
    testing::ClipOptions options;
    options.frames = 30;
    options.numbered_frames = true;
    const auto clip = testing::make_clip(folder.path(), "numbered.mp4", options);

    cv::VideoCapture capture;
    ASSERT_TRUE(open_video_capture(capture, clip));
    std::vector<std::size_t> indices;
    std::vector<std::int64_t> shown;
    for_each_sampled_frame(capture, {0, 7, 500, 21}, [&](const SampledFrame& sampled) {
        indices.push_back(sampled.index);
        shown.push_back(testing::numbered_frame_position(sampled.frame));
    });
    // The index is the place in the requested list, so the unreadable position 500 leaves a gap at
    // 2 and later indices do not move up.
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(shown, (std::vector<std::int64_t>{0, 7, 21}));

    cv::VideoCapture from_start;
    ASSERT_TRUE(open_video_capture(from_start, clip));
    EXPECT_EQ(testing::numbered_frame_position(read_frame_in_sequence(from_start, 10)), 10);
    // A new capture is opened because the previous one has already advanced; asking for frame 40
    // of 30 gives an empty picture.
    cv::VideoCapture short_read;
    ASSERT_TRUE(open_video_capture(short_read, clip));
    EXPECT_TRUE(read_frame_in_sequence(short_read, 40).empty());
}

}  // namespace
}  // namespace quill
