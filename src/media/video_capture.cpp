#include "media/video_capture.h"

#include <cmath>

#include "core/analysis.h"

namespace quill {

bool open_video_capture(cv::VideoCapture& capture, const std::filesystem::path& file_path) {
    bool opened = false;
    run_guarded([&] { opened = capture.open(file_path.string(), cv::CAP_FFMPEG) && capture.isOpened(); });
    return opened;
}

std::int64_t truncate_to_integer(double value) {
    // 2^63 is exactly representable; -2^63 still fits (a raw MJPEG stream
    // reports exactly that count), anything beyond the range (or NaN) has no
    // whole-number reading.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return 0;
    return static_cast<std::int64_t>(value);
}

std::int64_t capture_integer(const cv::VideoCapture& capture, int property) {
    return truncate_to_integer(capture.get(property));
}

}  // namespace quill
