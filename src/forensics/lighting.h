// The lighting analysis' steps over sample frames (see frame_steps.h), for
// forensic_lighting_analysis and for a shared reading of a video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/json.h"
#include "forensics/frame_steps.h"

namespace quill {

// The lighting record with every default, in order.
Json lighting_record();

struct LightingSteps {
    struct Plan {
        std::vector<std::int64_t> positions;
        double frame_rate = 0;  // for the times of the brightness curve
        std::vector<double> levels;
        std::vector<double> ratios;
        Json curve = Json::array();
    };
    struct Frame {
        double level = 0;
        double time = 0;
        std::optional<double> blue_red_ratio;  // none when the frame has no red
    };
    static Plan plan(const CaptureFacts& facts, const std::filesystem::path& file_path, Json& record);
    static Frame measure(const Plan& plan, const SampledFrame& sampled);
    static void take(Plan& plan, Frame&& frame, Json& record);
    static void conclude(Plan& plan, Json& record);
};

}  // namespace quill
