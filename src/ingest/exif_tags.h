// The standard names of EXIF tags: one table for the top level (the primary
// image directory together with the Exif sub-directory) and one for the GPS
// directory. Numbers and names are those of the TIFF 6.0, TIFF/EP and EXIF
// standards, except three names this program fixes for the top level:
// 0x8827 ISOSpeedRatings, 0xA002 ExifImageWidth and 0xA003 ExifImageHeight.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quill {

inline constexpr std::uint16_t kGpsInfoTag = 0x8825;

// The name of a top-level tag, or none when the standards give it none.
std::optional<std::string_view> exif_tag_name(std::uint16_t tag);

// The name of a tag of the GPS directory, or none.
std::optional<std::string_view> gps_tag_name(std::uint16_t tag);

}  // namespace quill
