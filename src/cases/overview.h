// The read-only overviews of a case: the dashboard, the map points, the
// timeline and the lookup by digest or perceptual hash. Each reads in one
// unit of work and writes nothing. Knows nothing of HTTP.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"

namespace quill {


// The eleven dashboard members, each from its own statement.
Json dashboard(const std::filesystem::path& db_path);

// Every item with has_gps 1, ascending id.
Json gps_points(const std::filesystem::path& db_path);

// Every video without EXIF GPS whose container carries a valid ISO 6709
// position (media/container_position.h), ascending id: the columns of the map
// points with the position in gps_lat, gps_lon and gps_alt (null without an
// altitude), then "source" ("video container"), the "tag" it was read from
// and its "text" as the file gives it.
Json video_positions(const std::filesystem::path& db_path);

// Every dated item in ascending byte order of its sort date (the first of
// original_date and creation_date that is set, else modify_date).
Json timeline(const std::filesystem::path& db_path);

// The rows whose md5, sha256 or phash is exactly `hash`; an empty `hash`
// answers an empty array without reading the database.
Json hash_lookup(const std::filesystem::path& db_path, const std::string& hash);

}  // namespace quill
