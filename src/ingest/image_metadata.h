// The image variant of the metadata record: EXIF fields with explanations,
// camera, dates, GPS position and stripping indicators. Reads only the
// picture's header and its EXIF block, never its pixels.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "ingest/exif_map.h"
#include "ingest/records.h"

namespace quill {

// Never throws: a failure leaves its message under "error", with everything
// filled before it kept.
Json extract_image_metadata(const std::filesystem::path& file_path, const Capabilities& capabilities);

// The GPS position {lat, lon, alt} from the EXIF map (numeric keys, values as
// read), or none when latitude or longitude is missing or not convertible;
// alt is null when the altitude is. Throws when the GPSInfo entry is not a
// directory.
std::optional<Json> extract_gps(const ExifDirectory& exif);

// The stripping indicators for a decoded map (possibly empty) and the file's
// path, in the order the rules add them. Throws when Software is not text.
std::vector<std::string> detect_stripping_image(const Json& metadata, const std::filesystem::path& file_path);

}  // namespace quill
