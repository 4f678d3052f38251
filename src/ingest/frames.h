// Sample frames of a video: "{id}/frame_{index:04d}.jpg" in the frames folder,
// each with its pHash. Frames are reached by seeking to each sample position,
// never by decoding the whole video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

// Returns the frame entries written (frame_number, timestamp_sec, file_path,
// phash), possibly none. Never throws.
Json extract_frames(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                    int count = 8);

// Reads the frame at a position; an empty picture when there is none.
using FrameReader = std::function<cv::Mat(std::int64_t position)>;

// Writes the frame of each position as "frame_{index:04d}.jpg" in `folder`
// and returns their entries. An index whose frame cannot be read or written
// is skipped, the following ones keeping their own numbers; any other failure
// ends the work with the entries made so far.
Json write_sample_frames(const FrameReader& read_frame, const std::vector<std::int64_t>& positions, double rate,
                         const std::filesystem::path& folder, std::int64_t evidence_id, bool with_hashes);

}  // namespace quill
