// Sample frames of a video: "{id}/frame_{index:04d}.jpg" in the frames folder,
// each with its pHash.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/settings.h"
#include "ingest/records.h"

namespace quill {

// Returns the frame entries written (frame_number, timestamp_sec, file_path,
// phash), possibly none. Never throws.
Json extract_frames(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                    int count = 8);

}  // namespace quill
