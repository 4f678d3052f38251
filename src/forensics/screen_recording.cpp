// The screen-recording detection: points for the signs of a recorded phone or
// app screen (a phone resolution, steady status and navigation bars, an
// unusual frame rate, portrait orientation), read from the capture's
// properties and up to five sample frames. It never throws; it reads the file
// and changes nothing.
#include "forensics/screen_recording.h"

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "media/frame_sampler.h"
#include "media/video_capture.h"
#include "util/statistics.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kSampleLimit = 5;
// The phone resolution (30) and portrait orientation (10) reach this on their own: a 1080x1920
// video scores 40 before any strip is looked at.
constexpr int kDetectionScore = 40;
// The points below add up to at most 30 + 25 + 15 + 10 + 10 = 90, because the bright and dark top
// strips exclude each other, so the cap only matters once points are raised or added.
constexpr int kLargestConfidence = 100;
constexpr std::int64_t kResolutionTolerance = 4;
// The divisors turn the reported height into strip heights: 1920 rows give a top strip of 64 and a
// bottom strip of 96.
constexpr std::int64_t kTopStripDivisor = 30;
constexpr std::int64_t kBottomStripDivisor = 20;
constexpr std::int64_t kLeastStripRows = 5;
// A strip whose level moves less than this between frames is steady.
constexpr double kSteadyDeviation = 5;
// A steady top strip with a mean level from 50 to 100, both ends included, earns nothing.
constexpr double kBrightStrip = 100;
constexpr double kDarkStrip = 50;
constexpr double kPortraitRatio = 1.3;

constexpr int kPhoneResolutionPoints = 30;
constexpr int kBrightTopPoints = 25;
constexpr int kDarkTopPoints = 15;
constexpr int kBottomPoints = 15;
constexpr int kFrameRatePoints = 10;
constexpr int kPortraitPoints = 10;

struct Resolution {
    std::int64_t width;
    std::int64_t height;
};

// Listed in portrait form only; phone_resolution_points tries each entry with its sides swapped as
// well.
constexpr Resolution kPhoneResolutions[] = {
    {720, 1280},  {1080, 1920}, {1440, 2560}, {750, 1334},  {1125, 2436},
    {1170, 2532}, {1284, 2778}, {1080, 2340}, {1080, 2400},
};

// Both sides must lie within the tolerance, ends included: 1084x1916 matches 1080x1920, 1085x1920
// does not.
bool within_tolerance(std::int64_t width, std::int64_t height, std::int64_t other_width, std::int64_t other_height) {
    return std::llabs(width - other_width) <= kResolutionTolerance &&
           std::llabs(height - other_height) <= kResolutionTolerance;
}

void add_indicator(Json& record, std::string indicator) { record["indicators"].push_back(std::move(indicator)); }

// The mean of `count` rows from `first` on, clipped to the frame.
double rows_mean(const cv::Mat& grey, std::int64_t first, std::int64_t count) {
    // The range is half-open and rowRange rejects rows outside the matrix, so the caller has to
    // clip first; strip_values does. The strip is a view of the frame's data, not a copy.
    const cv::Mat strip = grey.rowRange(static_cast<int>(first), static_cast<int>(first + count));
    return cv::sum(strip)[0] / static_cast<double>(strip.total());
}

// Rounds towards negative infinity where C++ division truncates towards zero: -31 / 30 gives -2,
// not -1. The sign test looks at the numerator alone, so the denominator must be positive.
std::int64_t floor_divide(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t quotient = numerator / denominator;
    return (numerator % denominator != 0 && numerator < 0) ? quotient - 1 : quotient;
}

}  // namespace

Json screen_recording_record() {
    return Json{
        {"is_screen_recording", false},
        {"confidence", 0},
        {"indicators", Json::array()},
        {"flags", Json::array()},
    };
}

// Returns at the first match, so the points and the indicator are given at most once.
int phone_resolution_points(std::int64_t width, std::int64_t height, Json& record) {
    for (const Resolution& phone : kPhoneResolutions) {
        if (within_tolerance(width, height, phone.width, phone.height) ||
            within_tolerance(width, height, phone.height, phone.width)) {
            add_indicator(record, "Resolution matches phone screen (" + std::to_string(width) + "x" +
                                      std::to_string(height) + ")");
            return kPhoneResolutionPoints;
        }
    }
    return 0;
}

StripValues strip_values(const cv::Mat& grey, std::int64_t reported_height) {
    const std::int64_t rows = grey.rows;
    // The reported height may differ from the rows actually decoded, so the result is bounded
    // twice: at least 5 rows for small, zero or negative heights, then no more than the frame has.
    // A reported height of 90 gives 90 / 30 = 3, raised to 5.
    const std::int64_t top_rows =
        std::min(rows, std::max(floor_divide(reported_height, kTopStripDivisor), kLeastStripRows));
    const std::int64_t bottom_rows =
        std::min(rows, std::max(floor_divide(reported_height, kBottomStripDivisor), kLeastStripRows));
    return StripValues{rows_mean(grey, 0, top_rows), rows_mean(grey, rows - bottom_rows, bottom_rows)};
}

// `score` arrives holding the resolution points, whose indicator is already in the record, so
// indicators read resolution, top, bottom, frame rate, orientation.
void conclude_screen_recording(const ScreenSigns& signs, int score, Json& record) {
    // With no frame read both lists are empty, and only the resolution, frame rate and orientation
    // can score.
    if (!signs.top_values.empty()) {
        const double deviation = population_std_dev(signs.top_values);
        const double level = mean(signs.top_values);
        if (deviation < kSteadyDeviation && level > kBrightStrip) {
            score += kBrightTopPoints;
            add_indicator(record, "Consistent bright strip at top (status bar)");
        } else if (deviation < kSteadyDeviation && level < kDarkStrip) {
            score += kDarkTopPoints;
            add_indicator(record, "Consistent dark strip at top (dark mode status bar)");
        }
    }
    if (!signs.bottom_values.empty() && population_std_dev(signs.bottom_values) < kSteadyDeviation) {
        score += kBottomPoints;
        add_indicator(record, "Consistent strip at bottom (navigation bar)");
    }
    const double fps = signs.fps;
    // A rate of 0 counts as unknown and earns nothing. Rates from 20 to 30.5 and from 59 up are
    // ordinary: 15 and 48 score, 29.97 and 60 do not.
    if (fps != 0 && (fps < 20 || (fps > 30.5 && fps < 59))) {
        score += kFrameRatePoints;
        add_indicator(record, "Unusual frame rate (" + format_fixed(fps, 1) + " fps)");
    }
    // Multiplying the width avoids dividing by a width of zero. At width 1080 the height must
    // exceed 1404.
    if (static_cast<double>(signs.height) > static_cast<double>(signs.width) * kPortraitRatio) {
        score += kPortraitPoints;
        add_indicator(record, "Portrait orientation (common for phone screen recording)");
    }

    const int confidence = std::min(score, kLargestConfidence);
    record["confidence"] = confidence;
    record["is_screen_recording"] = score >= kDetectionScore;
    if (score >= kDetectionScore) {
        record["flags"].push_back("Screen recording detected (" + std::to_string(confidence) + "% confidence)");
        record["flags"].push_back(
            "This is likely someone recording their phone/app screen, not an original camera capture");
    }
}

ScreenRecordingSteps::Plan ScreenRecordingSteps::plan(const CaptureFacts& facts, const std::filesystem::path&,
                                                      Json& record) {
    Plan plan;
    plan.signs.width = facts.width;
    plan.signs.height = facts.height;
    plan.signs.fps = facts.fps;
    // Done before any frame is sampled, so the resolution's points and indicator do not depend on
    // frames being readable.
    plan.score = phone_resolution_points(plan.signs.width, plan.signs.height, record);
    plan.positions = sample_positions(facts.total, kSampleLimit, SampleCount::at_most_total);
    return plan;
}

// Only reads the plan and leaves the record alone, which lets a shared reading measure different
// samples on two threads at once; take then gathers the results in position order.
ScreenRecordingSteps::Frame ScreenRecordingSteps::measure(const Plan& plan, const SampledFrame& sampled) {
    cv::Mat grey;
    cv::cvtColor(sampled.frame, grey, cv::COLOR_BGR2GRAY);
    return strip_values(grey, plan.signs.height);
}

void ScreenRecordingSteps::take(Plan& plan, Frame&& frame, Json&) {
    plan.signs.top_values.push_back(frame.top);
    plan.signs.bottom_values.push_back(frame.bottom);
}

void ScreenRecordingSteps::conclude(Plan& plan, Json& record) {
    conclude_screen_recording(plan.signs, plan.score, record);
}

Json forensic_screen_recording_detection(const std::filesystem::path& file_path, const Capabilities& capabilities) {
    Json record = screen_recording_record();
    // Without these capabilities the record keeps its defaults, which reads the same as a video
    // that showed no signs.
    if (!capabilities.has_opencv || !capabilities.has_numeric) return record;
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& result) { sample_with_own_capture<ScreenRecordingSteps>(file_path, result); });
    return record;
}

}  // namespace quill
