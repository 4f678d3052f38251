// Derived media named by the evidence id: thumbnails, sample frames and the
// browser-playable preview. None of these reports a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/settings.h"
#include "ingest/records.h"

namespace quill {

// Writes "{id}.jpg" in the thumbnail folder; true when it was written.
bool generate_thumbnail(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                        const std::string& media_type);

// Writes up to `count` sample frames into the folder "{id}" of the frames
// folder; returns their frame entries.
Json extract_frames(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                    int count = 8);

// Transcodes "{id}.mp4" into the previews folder; its path, or none.
std::optional<std::filesystem::path> generate_preview(const Settings& settings, const std::filesystem::path& file_path,
                                                      std::int64_t evidence_id);

}  // namespace quill
