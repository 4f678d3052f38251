// The light of a video or photo: how bright it is, how much that changes
// over time, whether it is cool or warm, and a brightness curve for display.
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "forensics/sample_frames.h"
#include "util/statistics.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kLightingSamples = 20;
constexpr double kDefaultFrameRate = 30.0;

Json default_lighting_record() {
    return Json{{"lighting_type", "unknown"},
                {"brightness_over_time", Json::array()},
                {"color_temp", "unknown"},
                {"flags", Json::array()},
                {"details", Json::object()}};
}

void add_brightness(Json& record, const std::vector<double>& levels) {
    const double average = mean(levels);
    const double deviation = population_std_dev(levels);
    record["details"]["avg_brightness"] = round_half_even(average, 1);
    record["details"]["brightness_variance"] = round_half_even(deviation, 1);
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

void analyse_lighting(Json& record, const std::filesystem::path& file_path, const Capabilities& capabilities) {
    double frame_rate = kDefaultFrameRate;
    std::vector<double> levels;
    std::vector<double> ratios;
    Json curve = Json::array();
    const bool opened = visit_sample_frames(
        file_path, kLightingSamples,
        [&](const SamplePlan& plan) {
            if (plan.frame_rate != 0) frame_rate = plan.frame_rate;
        },
        [&](const SampledFrame& sampled) {
            cv::Mat grey;
            cv::cvtColor(sampled.frame, grey, cv::COLOR_BGR2GRAY);
            const double level = cv::mean(grey)[0];
            const double time = round_half_even(static_cast<double>(sampled.position) / frame_rate, 1);
            const cv::Scalar channel_means = cv::mean(sampled.frame);
            levels.push_back(level);
            curve.push_back(Json{{"t", time}, {"b", round_half_even(level, 1)}});
            if (channel_means[2] > 0) ratios.push_back(channel_means[0] / channel_means[2]);
        });
    if (!opened) return;
    record["brightness_over_time"] = std::move(curve);
    if (!levels.empty()) add_brightness(record, levels);
    if (!ratios.empty()) add_colour_temperature(record, ratios);
}

}  // namespace

Json forensic_lighting_analysis(const std::filesystem::path& file_path, const Capabilities& capabilities) {
    Json record = default_lighting_record();
    if (!capabilities.has_opencv || !capabilities.has_numeric) return record;
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& lighting) { analyse_lighting(lighting, file_path, capabilities); });
    return record;
}

}  // namespace quill
