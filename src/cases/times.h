// Every clock an item carries, side by side: the camera's EXIF times with
// their offsets, the GPS time stamp, a video container's creation times, a
// time written in the file name, and when the item was added to the case,
// each with its source and its zone, and the disagreements between them that
// an investigator looks for. Read from the stored row alone, so an imported
// item has its times too. Knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quill {

// A time read from a file name: the wall-clock fields (seconds since
// 1970-01-01 when read as UTC), whether the name gives the date only, and
// whether the naming is known to be in UTC.
struct NameTime {
    std::int64_t wall = 0;
    bool date_only = false;
    bool utc = false;
};

// The time in common camera, phone and messenger file names:
// "IMG_20230412_153012", "VID_20230412_153012", "20230412_153012",
// "PXL_20230412_153012345" (UTC), "IMG-20230412-WA0003" and
// "VID-20230412-WA0003" (the date only), "Screenshot_2023-04-12-15-30-12",
// "Screenshot 2023-04-12 at 15.30.12". None when the name holds no valid one.
std::optional<NameTime> time_in_file_name(std::string_view file_name);

// The panel: {"times": [{"source", "meaning", "value", "zone", "utc"}],
// "findings": [{"kind", "text"}]}, "utc" being ISO 8601 UTC when the zone is
// known and null otherwise. `metadata` is the stored metadata map (a photo's
// EXIF map or a video's container tags); `added_at` the stored local time of
// this computer.
Json times_panel(const Json& metadata, std::string_view file_name, std::string_view added_at);

// The panel of an item with its "evidence_id" first; none when no item has
// the id.
std::optional<Json> evidence_times(const std::filesystem::path& db_path, std::int64_t evidence_id);

}  // namespace quill
