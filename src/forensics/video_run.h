// The six analyses of one video in one pass: the results map of a video run
// (keys `scene`, `watermark`, `encoding`, `screen_recording`, `lighting`,
// `audio`, in that order), record for record what the six public analyses
// give when called one after the other, in less time. The sound is extracted
// while the frames are read; each sample position wanted by several analyses
// is sought and read once, and each analysis is handed the frame that its own
// seek would have given. Never throws.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

// Usage: Json results = forensic_video_run(resolved_path, evidence_id, settings);
Json forensic_video_run(const std::filesystem::path& file_path, std::int64_t evidence_id, const Settings& settings);

}  // namespace quill
