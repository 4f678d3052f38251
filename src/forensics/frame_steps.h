// The frame analyses (scene, overlay, encoding, screen recording, lighting)
// cut into the steps that let several of them share one reading of a video:
// each has a `Steps` type with
//   Plan  plan(facts, file_path, record)   the sample positions and whatever the
//                                          record takes before the first frame;
//   Frame measure(plan, sampled)           what one frame gives; touches nothing
//                                          shared, so frames may be measured on
//                                          any thread;
//   void  take(plan, frame, record)        adds a measured frame, in position order;
//   void  conclude(plan, record)           the verdict after the last frame.
// Every step may throw; whoever runs them runs them inside run_analysis.
// Here also the straightforward way, one capture of its own per analysis,
// which is what each analysis' public function does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <opencv2/videoio.hpp>

#include "core/json.h"
#include "media/frame_sampler.h"
#include "media/video_capture.h"

namespace quill {

// What an analysis reads from a freshly opened capture before its first frame.
struct CaptureFacts {
    std::int64_t total = 0;  // frame count, truncated
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;  // as the capture reports it, not a number included
    std::int64_t fourcc = 0;
};

CaptureFacts read_capture_facts(const cv::VideoCapture& capture);

// Opens a capture of its own, plans, reads the planned frames in order and
// concludes. A file the capture does not open leaves the record as it is.
template <class Steps>
void sample_with_own_capture(const std::filesystem::path& file_path, Json& record) {
    cv::VideoCapture capture;
    if (!open_video_capture(capture, file_path)) return;
    typename Steps::Plan plan = Steps::plan(read_capture_facts(capture), file_path, record);
    for_each_sampled_frame(capture, plan.positions, [&](const SampledFrame& sampled) {
        Steps::take(plan, Steps::measure(plan, sampled), record);
    });
    capture.release();
    Steps::conclude(plan, record);
}

}  // namespace quill
