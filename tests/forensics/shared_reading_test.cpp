/*
 * Checks that analyses sharing one pass over a video end with the same records as when each opens
 * the video itself. Fake steps stand in for real analyses and can be told to throw while planning,
 * measuring or taking. Every analysis is planned from the same capture facts, then one shared read
 * feeds them, and then each is concluded, in that order. A failure in one must stay in its own
 * record and leave the others untouched.
 */
#include "forensics/shared_reading.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "media/video_capture.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::TempDir;

enum class Stage { none, plan, measure, take };

// Frame steps that record each frame's level and fail, when told, at one
// stage of one sample.
template <int kLimit, Stage kFailing, std::size_t kFailingIndex = 0>
struct FakeSteps {
    struct Plan {
        std::vector<std::int64_t> positions;
    };
    // Carries the sample index from measure to take, so that take can fail at a chosen sample as
    // well.
    struct Frame {
        std::size_t index = 0;
        double level = 0;
    };
    static Plan plan(const CaptureFacts& facts, const std::filesystem::path&, Json& record) {
        // Written before the possible throw, so a failed plan still leaves the total in its
        // record. The tests rely on that partial result.
        record["total"] = facts.total;
        if (kFailing == Stage::plan) throw std::runtime_error("Planning failed.");
        return Plan{sample_positions(facts.total, kLimit, SampleCount::at_most_total)};
    }
    static Frame measure(const Plan&, const SampledFrame& sampled) {
        // The index counts samples, while the position in the message is the frame number in the
        // video. The two differ as soon as samples are spread out.
        if (kFailing == Stage::measure && sampled.index == kFailingIndex) {
            throw std::runtime_error("Measuring failed at " + std::to_string(sampled.position) + ".");
        }
        return Frame{sampled.index, cv::mean(sampled.frame)[0]};
    }
    static void take(Plan&, Frame&& frame, Json& record) {
        // Throws before the level is added, so the failing sample leaves no trace in the list.
        if (kFailing == Stage::take && frame.index == kFailingIndex) throw std::runtime_error("Taking failed.");
        record["levels"].push_back(frame.level);
    }
    // The mark shows whether the conclusion ran; after a failure it must be missing.
    static void conclude(Plan&, Json& record) { record["concluded"] = true; }
};

Json fake_record() { return Json{{"levels", Json::array()}}; }

template <class Steps>
Json on_own_capture(const std::filesystem::path& file) {
    Json record = fake_record();
    // An exception from any step ends up as the "error" entry of the record, beside whatever the
    // steps wrote before it.
    run_analysis(record, FailureNote::error_entry, [&](Json& r) { sample_with_own_capture<Steps>(file, r); });
    return record;
}

TEST(SharedReading, EachAnalysisGetsWhatItsOwnReadingGives) {
    TempDir folder;
    testing::ClipOptions options;
    // With 29 frames, 10 samples lie 29 / 10 = 2 frames apart, rounded down. The numbered frames
    // give the levels something to differ by.
    options.frames = 29;
    options.numbered_frames = true;
    const auto file = testing::make_clip(folder.path(), "numbered.mp4", options);

    using Whole = FakeSteps<7, Stage::none>;
    using FailsPlanning = FakeSteps<5, Stage::plan>;
    using FailsMeasuring = FakeSteps<10, Stage::measure, 3>;
    using FailsTaking = FakeSteps<4, Stage::take, 2>;
    // The analyses write into these records, which are declared first and so outlive them.
    Json records[4] = {fake_record(), fake_record(), fake_record(), fake_record()};
    SharedAnalysis<Whole> whole(records[0]);
    SharedAnalysis<FailsPlanning> fails_planning(records[1]);
    SharedAnalysis<FailsMeasuring> fails_measuring(records[2]);
    SharedAnalysis<FailsTaking> fails_taking(records[3]);
    cv::VideoCapture capture;
    ASSERT_TRUE(open_video_capture(capture, file));
    const CaptureFacts facts = read_capture_facts(capture);
    whole.plan(facts, file);
    // The exception from this plan does not reach the test; it is kept as this analysis's error,
    // and the next ones are still planned.
    fails_planning.plan(facts, file);
    fails_measuring.plan(facts, file);
    fails_taking.plan(facts, file);
    // The failed analysis is passed along with the others, so the reader has to pass over it.
    read_shared(capture, file, {&whole, &fails_planning, &fails_measuring, &fails_taking});
    whole.conclude();
    // Concluding is called for failed analyses too and must then add nothing.
    fails_planning.conclude();
    fails_measuring.conclude();
    fails_taking.conclude();

    EXPECT_EQ(records[0], on_own_capture<Whole>(file));
    EXPECT_EQ(records[1], on_own_capture<FailsPlanning>(file));
    EXPECT_EQ(records[2], on_own_capture<FailsMeasuring>(file));
    EXPECT_EQ(records[3], on_own_capture<FailsTaking>(file));

    EXPECT_EQ(records[0]["levels"].size(), 7u);
    EXPECT_EQ(records[0]["concluded"], true);
    EXPECT_EQ(records[1], (Json{{"levels", Json::array()}, {"total", 29}, {"error", "Planning failed."}}));
    // Positions 0, 2, 4 and 6 of ten spread by 2: the fourth fails, the three before it stay.
    EXPECT_EQ(records[2]["levels"].size(), 3u);
    EXPECT_EQ(records[2]["error"], "Measuring failed at 6.");
    EXPECT_FALSE(records[2].contains("concluded"));
    // Failing at index 2 leaves the levels of samples 0 and 1.
    EXPECT_EQ(records[3]["levels"].size(), 2u);
    EXPECT_EQ(records[3]["error"], "Taking failed.");
}

TEST(SharedReading, NothingWantedReadsNothing) {
    TempDir folder;
    const auto file = testing::make_clip(folder.path(), "clip.mp4", testing::ClipOptions{});
    Json record = fake_record();
    SharedAnalysis<FakeSteps<3, Stage::plan>> unplanned(record);
    cv::VideoCapture capture;
    ASSERT_TRUE(open_video_capture(capture, file));
    unplanned.plan(read_capture_facts(capture), file);
    // The only analysis has already failed in planning, so no frame is wanted from the capture and
    // the record must stay as the plan left it.
    read_shared(capture, file, {&unplanned});
    unplanned.conclude();
    EXPECT_EQ(record, (Json{{"levels", Json::array()}, {"total", 30}, {"error", "Planning failed."}}));
}

}  // namespace
}  // namespace quill
