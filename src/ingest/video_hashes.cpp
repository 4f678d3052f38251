// The perceptual half of a video's hashes record: the four hashes of its 11th
// frame, reached by reading from the start, never by seeking.
#include <opencv2/imgproc.hpp>

#include "ingest/perceptual_hash.h"
#include "ingest/video_capture.h"

namespace quill {

namespace {

// The frame at index 10 sits after ten frames that are decoded and dropped.
constexpr int kFramesSkipped = 10;

}  // namespace

void add_video_hashes(Json& hashes, const std::filesystem::path& file_path, const Capabilities& capabilities) {
    if (!capabilities.has_opencv || !capabilities.has_perceptual_hash || !capabilities.has_imaging) return;
    try {
        cv::Mat frame;
        {
            cv::VideoCapture capture;
            if (!open_video_capture(capture, file_path)) return;
            for (int skipped = 0; skipped < kFramesSkipped; ++skipped) {
                if (!capture.grab()) return;
            }
            if (!capture.read(frame) || frame.empty()) return;
        }
        cv::Mat rgb;
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
        add_hashes_of_rgb(hashes, rgb);
    } catch (...) {
        // Hashes computed before a failure stay; the others stay empty.
    }
}

}  // namespace quill
