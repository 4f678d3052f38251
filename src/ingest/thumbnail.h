// Thumbnails: "{id}.jpg" in the thumbnail folder, at most 200 x 200 pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <vips/vips8>

#include "core/settings.h"

namespace quill {

// Dispatches by media type: an image's thumbnail is made from its picture as
// decode_still_picture gave it (none when it could not be decoded), so that
// ingest decodes a photo once; a video's from one of its frames through
// OpenCV; anything else gets none. True when a thumbnail was written.
bool generate_thumbnail(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                        const std::string& media_type, const std::optional<vips::VImage>& picture = std::nullopt);

// The two halves; each returns false on any failure and never throws.
bool write_image_thumbnail(const vips::VImage& picture, const std::filesystem::path& output);
bool generate_video_thumbnail(const std::filesystem::path& file_path, const std::filesystem::path& output);

}  // namespace quill
