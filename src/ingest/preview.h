// The browser-playable preview of a video: "{id}.mp4" in the previews folder,
// transcoded by the FFmpeg program to H.264 and AAC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/settings.h"

namespace quill {

// The preview's path, or none when FFmpeg is missing, fails, or runs past the
// time limit of the settings. Never throws.
std::optional<std::filesystem::path> generate_preview(const Settings& settings, const std::filesystem::path& file_path,
                                                      std::int64_t evidence_id);

}  // namespace quill
