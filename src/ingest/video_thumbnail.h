// The rules of the video thumbnail, apart so that tests can read them:
// which frame it shows and the size it is scaled to.
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace quill {

// max(floor(frame_count / 10), 1): a tenth of the way in, never the first frame.
std::int64_t video_thumbnail_position(std::int64_t frame_count);

// The longer side scaled to 200 and each product truncated; none when a side
// truncates to 0 (a very thin video).
std::optional<cv::Size> video_thumbnail_size(int width, int height);

}  // namespace quill
