#include "forensics/sample_frames.h"

#include <optional>

#include "media/still_frame.h"
#include "media/video_capture.h"

namespace quill {

bool visit_sample_frames(const std::filesystem::path& file_path, const Capabilities& capabilities, int limit,
                         const std::function<void(const SamplePlan&)>& planned,
                         const std::function<void(const SampledFrame&)>& visit) {
    if (is_still_picture(file_path)) {
        std::optional<cv::Mat> frame = read_still_frame(file_path, capabilities);
        if (!frame) return false;
        planned(SamplePlan{{0}, 0.0});
        visit(SampledFrame{0, 0, *frame});
        return true;
    }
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
