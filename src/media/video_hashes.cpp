// The perceptual half of a video's hashes record: the four hashes of its 11th
// frame, reached by reading from the start, never by seeking.
#include <opencv2/imgproc.hpp>

#include "core/analysis.h"
#include "media/frame_sampler.h"
#include "media/perceptual_hash.h"
#include "media/video_capture.h"

namespace quill {

namespace {

// The 11th frame, after ten that are decoded and dropped.
constexpr int kHashedFrame = 10;

}  // namespace

void add_video_hashes(Json& hashes, const std::filesystem::path& file_path, const Capabilities& capabilities) {
    if (!capabilities.has_opencv || !capabilities.has_perceptual_hash || !capabilities.has_imaging) return;
    // Hashes computed before a failure stay; the others stay empty.
    run_guarded([&] {
        cv::Mat frame;
        {
            cv::VideoCapture capture;
            if (!open_video_capture(capture, file_path)) return;
            frame = read_frame_in_sequence(capture, kHashedFrame);
        }
        if (frame.empty()) return;
        cv::Mat rgb;
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
        add_hashes_of_rgb(hashes, rgb);
    });
}

}  // namespace quill
