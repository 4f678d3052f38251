// The light of a video or photo: how bright it is, how much that changes
// over time, whether it is cool or warm, and a brightness curve for display.
#include "forensics/lighting.h"

#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "forensics/frame_steps.h"
#include "util/statistics.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kLightingSamples = 20;
constexpr double kDefaultFrameRate = 30.0;

void add_brightness(Json& record, const std::vector<double>& levels) {
    // Example: levels of 60 and 140 average 100, which is "normal", and deviate by 40, which
    // raises the variation flag.
    const double average = mean(levels);
    const double deviation = population_std_dev(levels);
    record["details"]["avg_brightness"] = round_half_even(average, 1);
    // The value under this key is the standard deviation, in the same 0 to 255 units as the
    // brightness, not its square.
    record["details"]["brightness_variance"] = round_half_even(deviation, 1);
    // Upper limits are exclusive and apply to the unrounded average: 50 is already "low light",
    // 100 "normal" and 170 "bright".
    if (average < 50) {
        record["lighting_type"] = "very low light";
        record["flags"].push_back("Very low light conditions (nighttime or intentionally dark)");
    } else if (average < 100) {
        record["lighting_type"] = "low light";
    } else if (average < 170) {
        record["lighting_type"] = "normal";
    } else {
        record["lighting_type"] = "bright";
    }
    if (deviation > 30) {
        record["flags"].push_back("Significant brightness variation (lighting changes, movement, or flickering)");
    }
}

void add_colour_temperature(Json& record, const std::vector<double>& ratios) {
    // Averages the ratios of the single frames, so a dark frame weighs as much as a bright one.
    // Exactly 1.2 and exactly 0.8 are both neutral.
    const double ratio = mean(ratios);
    record["details"]["blue_red_ratio"] = round_half_even(ratio, 3);
    if (ratio > 1.2) {
        record["color_temp"] = "cool/blue (fluorescent or daylight)";
    } else if (ratio < 0.8) {
        record["color_temp"] = "warm/orange (incandescent or sunset)";
    } else {
        record["color_temp"] = "neutral";
    }
}

}  // namespace

Json lighting_record() {
    return Json{{"lighting_type", "unknown"},
                {"brightness_over_time", Json::array()},
                {"color_temp", "unknown"},
                {"flags", Json::array()},
                {"details", Json::object()}};
}

LightingSteps::Plan LightingSteps::plan(const CaptureFacts& facts, const std::filesystem::path&, Json&) {
    Plan plan;
    // A reported rate of 0 would make measure divide by zero when it works out a frame's time.
    plan.frame_rate = facts.fps != 0 ? facts.fps : kDefaultFrameRate;
    plan.positions = sample_positions(facts.total, kLightingSamples, SampleCount::at_least_one);
    return plan;
}

LightingSteps::Frame LightingSteps::measure(const Plan& plan, const SampledFrame& sampled) {
    Frame measured;
    cv::Mat grey;
    cv::cvtColor(sampled.frame, grey, cv::COLOR_BGR2GRAY);
    measured.level = cv::mean(grey)[0];
    // Position 45 at 30 frames per second becomes 1.5 seconds.
    measured.time = round_half_even(static_cast<double>(sampled.position) / plan.frame_rate, 1);
    // Channels are in OpenCV's blue, green, red order, so index 0 is blue and index 2 is red.
    const cv::Scalar channel_means = cv::mean(sampled.frame);
    if (channel_means[2] > 0) measured.blue_red_ratio = channel_means[0] / channel_means[2];
    return measured;
}

// Every frame adds a level and a curve point, but only one with some red adds a ratio, so `ratios`
// can be shorter than `levels`. The curve follows the order of the calls, which is why frames must
// arrive in position order.
void LightingSteps::take(Plan& plan, Frame&& frame, Json&) {
    plan.levels.push_back(frame.level);
    plan.curve.push_back(Json{{"t", frame.time}, {"b", round_half_even(frame.level, 1)}});
    if (frame.blue_red_ratio) plan.ratios.push_back(*frame.blue_red_ratio);
}

// The curve is moved out, so a plan can be concluded only once. Both checks keep averages from
// being taken over nothing and leave the defaults: an entirely black video is "very low light"
// while its colour temperature stays "unknown".
void LightingSteps::conclude(Plan& plan, Json& record) {
    record["brightness_over_time"] = std::move(plan.curve);
    if (!plan.levels.empty()) add_brightness(record, plan.levels);
    if (!plan.ratios.empty()) add_colour_temperature(record, plan.ratios);
}

Json forensic_lighting_analysis(const std::filesystem::path& file_path, const Capabilities& capabilities) {
    Json record = lighting_record();
    if (!capabilities.has_opencv || !capabilities.has_numeric) return record;
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& lighting) { sample_with_own_capture<LightingSteps>(file_path, lighting); });
    return record;
}

}  // namespace quill
