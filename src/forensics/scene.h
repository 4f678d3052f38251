// The scene signature's steps over sample frames (see frame_steps.h), for
// forensic_scene_analysis and for a shared reading of a video.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/json.h"
#include "forensics/frame_steps.h"

namespace quill {

// The scene record with every default, in order.
Json scene_record();

// Hue then saturation, 32 normalised bins each, in 32-bit floating point.
using SceneHistogram = std::array<float, 64>;

struct SceneSteps {
    struct Plan {
        std::vector<std::int64_t> positions;
        std::size_t middle = 0;  // the sample whose dominant colours are kept
        std::vector<SceneHistogram> histograms;
        std::vector<double> brightnesses;
        std::vector<double> edge_ratios;
    };
    struct Frame {
        SceneHistogram histogram{};
        double brightness = 0;
        double edge_ratio = 0;
        std::optional<Json> dominant_colors;  // the middle sample's only
    };
    static Plan plan(const CaptureFacts& facts, const std::filesystem::path& file_path, Json& record);
    static Frame measure(const Plan& plan, const SampledFrame& sampled);
    static void take(Plan& plan, Frame&& frame, Json& record);
    static void conclude(Plan& plan, Json& record);
};

}  // namespace quill
