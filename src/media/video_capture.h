// Opening a video with OpenCV. Every capture of the program goes through the
// FFmpeg backend only: an uploaded file is never handed to a GStreamer
// pipeline, a camera driver, or the image-sequence reader that would take a
// "%" in its name as a pattern. Captures release themselves when they go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <opencv2/videoio.hpp>

namespace quill {

// Opens `capture` on the file; false when it did not open. Never throws.
bool open_video_capture(cv::VideoCapture& capture, const std::filesystem::path& file_path);

// A property as a whole number, truncated toward zero; 0 when OpenCV reports
// something that is not a finite number within the 64-bit range.
std::int64_t capture_integer(const cv::VideoCapture& capture, int property);

// The truncation rule on its own.
std::int64_t truncate_to_integer(double value);

}  // namespace quill
