// A still picture seen as one video frame: what the frame-based forensic
// analyses read of a photo. The picture is recognised by its content and
// decoded through media/picture (pixel limit, no orientation applied) at its
// full size, so that pixel counts and ratios are those of the picture itself.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>

#include "core/settings.h"

namespace quill {

// True when the file's first bytes announce a still picture of a format the
// program reads.
bool is_still_picture(const std::filesystem::path& file_path);

// The picture as an 8-bit, three-channel frame, blue first: a greyscale
// picture repeats its grey in the three channels, alpha is dropped. None
// without the image library, or when the file is no such picture or cannot be
// decoded. Never throws.
std::optional<cv::Mat> read_still_frame(const std::filesystem::path& file_path, const Capabilities& capabilities);

}  // namespace quill
