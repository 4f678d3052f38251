// The parts of the screen-recording detection that need no open video: the
// points for a phone screen's resolution, the strip values of one grey frame,
// and the points and verdict from the strips, the frame rate and the
// orientation. forensic_screen_recording_detection strings them together;
// tests reach them directly with properties no small clip can have.
#pragma once

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "core/json.h"
#include "forensics/frame_steps.h"

namespace quill {

// The screen-recording record with every default, in order.
Json screen_recording_record();

// The points of a phone screen's resolution (either orientation), adding its
// indicator: 30 or 0.
int phone_resolution_points(std::int64_t width, std::int64_t height, Json& record);

// The mean grey level of the top and of the bottom strip of a frame; the
// strips' heights follow from the video's reported height.
struct StripValues {
    double top = 0;
    double bottom = 0;
};
StripValues strip_values(const cv::Mat& grey, std::int64_t reported_height);

// What the sampled frames and the properties add to `score`, with their
// indicators; then `confidence`, `is_screen_recording` and the flags.
struct ScreenSigns {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    std::vector<double> top_values;
    std::vector<double> bottom_values;
};
void conclude_screen_recording(const ScreenSigns& signs, int score, Json& record);

// The steps over sample frames (see frame_steps.h): the resolution is judged
// when planning.
struct ScreenRecordingSteps {
    struct Plan {
        std::vector<std::int64_t> positions;
        ScreenSigns signs;
        int score = 0;
    };
    using Frame = StripValues;
    static Plan plan(const CaptureFacts& facts, const std::filesystem::path& file_path, Json& record);
    static Frame measure(const Plan& plan, const SampledFrame& sampled);
    static void take(Plan& plan, Frame&& frame, Json& record);
    static void conclude(Plan& plan, Json& record);
};

}  // namespace quill
