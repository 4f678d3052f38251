// The browser-playable preview of a video: "{id}.mp4" in the previews folder,
// transcoded by the FFmpeg program to H.264 and AAC with the index at the
// front, under the settings' time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

namespace quill {

// The preview's path, or none when FFmpeg is missing, fails, or runs past the
// time limit of the settings. An existing preview is returned at once. Never
// throws.
std::optional<std::filesystem::path> generate_preview(const Settings& settings, const std::filesystem::path& file_path,
                                                      std::int64_t evidence_id);

// FFmpeg's arguments after the program name.
std::vector<std::string> preview_arguments(const std::filesystem::path& file_path, const std::filesystem::path& output);

}  // namespace quill
