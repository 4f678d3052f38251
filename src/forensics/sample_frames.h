// The sample frames of a file that may be a video or a still picture, for
// the analyses that accept both (scene, lighting). A still picture,
// recognised by its content, is one frame at position 0; anything else is
// opened as a video and sampled through the frame sampler in the
// at-least-one form. The capture is released before this returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/settings.h"
#include "media/frame_sampler.h"

namespace quill {

struct SamplePlan {
    std::vector<std::int64_t> positions;
    double frame_rate = 0.0;  // the capture's property; 0 for a still picture
};

// False when the file can be opened neither as a picture nor as a video;
// nothing is called then. Otherwise `planned` sees the plan before the first
// read, and `visit` every frame read, in order. Failures of either propagate.
bool visit_sample_frames(const std::filesystem::path& file_path, const Capabilities& capabilities, int limit,
                         const std::function<void(const SamplePlan&)>& planned,
                         const std::function<void(const SampledFrame&)>& visit);

}  // namespace quill
