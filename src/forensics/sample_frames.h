// The sample frames of a file that may be a video or a still picture, for
// the analyses that accept both (scene, lighting). Both are opened through
// the one video capture (a picture is then a video of one frame, with the
// frame count and rate FFmpeg reports for it) and sampled through the frame
// sampler in the at-least-one form. The capture is released before this
// returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "media/frame_sampler.h"

namespace quill {

struct SamplePlan {
    std::vector<std::int64_t> positions;
    double frame_rate = 0.0;  // the capture's property
};

// False when the capture does not open the file;
// nothing is called then. Otherwise `planned` sees the plan before the first
// read, and `visit` every frame read, in order. Failures of either propagate.
bool visit_sample_frames(const std::filesystem::path& file_path, int limit,
                         const std::function<void(const SamplePlan&)>& planned,
                         const std::function<void(const SampledFrame&)>& visit);

}  // namespace quill
