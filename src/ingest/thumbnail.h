// Thumbnails: "{id}.jpg" in the thumbnail folder, at most 200 x 200 pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <vips/vips8>

#include "app/settings.h"

namespace quill {

// The thumbnail's path for an evidence id.
std::filesystem::path thumbnail_path(const Settings& settings, std::int64_t evidence_id);

// Dispatches by media type: images through the image library, videos through
// OpenCV, anything else gets none. True when a thumbnail was written.
bool generate_thumbnail(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                        const std::string& media_type);

// The same, given an image's picture already decoded by decode_still_picture
// (none when it could not be decoded), so that ingest decodes a photo once.
bool generate_thumbnail(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                        const std::string& media_type, const std::optional<vips::VImage>& picture);

// The two halves; each returns false on any failure and never throws.
bool generate_image_thumbnail(const std::filesystem::path& file_path, const std::filesystem::path& output);
bool generate_video_thumbnail(const std::filesystem::path& file_path, const std::filesystem::path& output);

// The image half from a decoded picture.
bool write_image_thumbnail(const vips::VImage& picture, const std::filesystem::path& output);

}  // namespace quill
