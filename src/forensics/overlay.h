// The overlay detection's steps over sample frames (see frame_steps.h), for
// forensic_watermark_detection and for a shared reading of a video.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "core/json.h"
#include "forensics/frame_steps.h"

namespace quill {

// The overlay record with every default, in order.
Json overlay_record();

// One of the six border regions where an overlay is looked for.
struct OverlayRegion {
    const char* position = "";
    cv::Rect area;
};

struct OverlaySteps {
    struct Plan {
        std::vector<std::int64_t> positions;
        std::array<OverlayRegion, 6> regions;
        std::array<std::vector<double>, 6> ratios;  // edge ratios per region
    };
    struct Frame {
        std::array<std::optional<double>, 6> ratios;  // none where the region misses the frame
    };
    static Plan plan(const CaptureFacts& facts, const std::filesystem::path& file_path, Json& record);
    static Frame measure(const Plan& plan, const SampledFrame& sampled);
    static void take(Plan& plan, Frame&& frame, Json& record);
    static void conclude(Plan& plan, Json& record);
};

}  // namespace quill
