/*
 * Turns an opened file's frame count and the caller's limit into sample positions, then hands the
 * plan and the frames to two callbacks, so that the caller can set up its own state before the
 * first frame reaches it.
 */
#include "forensics/sample_frames.h"

#include "media/video_capture.h"

namespace quill {

bool visit_sample_frames(const std::filesystem::path& file_path, int limit,
                         const std::function<void(const SamplePlan&)>& planned,
                         const std::function<void(const SampledFrame&)>& visit) {
    cv::VideoCapture capture;
    if (!open_video_capture(capture, file_path)) return false;
    SamplePlan plan;
    plan.frame_rate = capture.get(cv::CAP_PROP_FPS);
    plan.positions =
        sample_positions(capture_integer(capture, cv::CAP_PROP_FRAME_COUNT), limit, SampleCount::at_least_one);
    planned(plan);
    for_each_sampled_frame(capture, plan.positions, visit);
    capture.release();
    return true;
}

}  // namespace quill
