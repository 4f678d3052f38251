// The thumbnail of a video: one frame a tenth of the way in, its longer side
// scaled to 200 pixels.
#include "ingest/video_thumbnail.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/analysis.h"
#include "ingest/thumbnail.h"
#include "media/frame_sampler.h"
#include "media/video_capture.h"

namespace quill {

namespace {

constexpr double kLongerSide = 200.0;
constexpr int kJpegQuality = 80;

// Floor division: a negative count must not round toward zero.
std::int64_t floor_tenth(std::int64_t count) { return count >= 0 ? count / 10 : -((-count + 9) / 10); }

}  // namespace

// For example, 95 frames give position 9, while 5 frames give 0, which is raised to 1. A reported
// count of -1 floors to -1 and also ends at 1.
std::int64_t video_thumbnail_position(std::int64_t frame_count) {
    return std::max<std::int64_t>(floor_tenth(frame_count), 1);
}

// Small frames are enlarged too: 100x50 becomes 200x100. For 1600x900 the scale is 0.125, so the
// height of 112.5 truncates to 112. At 1600x4 the height would be 0.5, which truncates to 0 and
// gives none.
std::optional<cv::Size> video_thumbnail_size(int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const double scale = kLongerSide / std::max(height, width);
    const int new_width = static_cast<int>(width * scale);
    const int new_height = static_cast<int>(height * scale);
    if (new_width <= 0 || new_height <= 0) return std::nullopt;
    return cv::Size(new_width, new_height);
}

bool generate_video_thumbnail(const std::filesystem::path& file_path, const std::filesystem::path& output) {
    // Stays false on every early return below, so true means that imwrite reported success.
    bool written = false;
    run_guarded([&] {
        cv::Mat frame;
        {
            // The capture lives only in this block, so the video is closed before the scaling and
            // encoding start.
            cv::VideoCapture capture;
            if (!open_video_capture(capture, file_path)) return;
            frame = read_frame_at(capture, video_thumbnail_position(capture_integer(capture, cv::CAP_PROP_FRAME_COUNT)));
        }
        if (frame.empty()) return;
        const std::optional<cv::Size> size = video_thumbnail_size(frame.cols, frame.rows);
        if (!size) return;
        cv::Mat thumbnail;
        cv::resize(frame, thumbnail, *size);
        written = cv::imwrite(output.string(), thumbnail, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
    });
    return written;
}

}  // namespace quill
