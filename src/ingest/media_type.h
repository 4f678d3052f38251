// The media type of an upload, chosen from the extension of its file name.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quill {

inline constexpr std::array<std::string_view, 10> IMAGE_EXTS{".bmp", ".gif", ".jpg", ".png", ".tif",
                                                            ".heic", ".heif", ".jpeg", ".tiff", ".webp"};
inline constexpr std::array<std::string_view, 12> VIDEO_EXTS{".ts", ".3gp", ".avi", ".flv", ".m4v", ".mkv",
                                                            ".mov", ".mp4", ".mts", ".wmv", ".m2ts", ".webm"};

// The lower-cased extension of the last path component (what follows the last
// slash or backslash), dot included; empty when it has none or its only dots
// lead the name.
std::string file_extension(std::string_view file_name);

// "image", "video" or "other".
std::string classify_file(std::string_view file_name);

}  // namespace quill
