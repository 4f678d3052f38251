// Rows planted for the report tests: a suspect and three evidence rows whose
// values exercise every rule of the reports (NULLs, quotes, commas, line
// breaks, HTML specials, non-ASCII letters, zero and NULL durations).
#pragma once

#include <chrono>
#include <cstdint>

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/settings.h"
#include "reports/export_selection.h"

namespace quill::testing {

struct ReportCase {
    std::int64_t suspect_id = 0;
    std::int64_t photo_id = 0;  // the suspect's, added second
    std::int64_t video_id = 0;  // the suspect's, added first
    std::int64_t other_id = 0;  // no suspect, added last
};

// Plants the rows into a case database whose tables exist.
ReportCase plant_report_case(const Settings& settings);

// Rows for the position exports, added in this order: a photo with GPS and
// an altitude (the suspect's), a video whose QuickTime location carries an
// altitude (the suspect's), a video with an MP4 "location" tag and an
// undatable creation date, a video without a position, a photo without GPS
// whose metadata map names a location, a photo with GPS whose file name holds
// markup, a control character and a byte that is not UTF-8 (the suspect's), a
// video with both GPS and a container position, a video whose metadata text
// is not JSON, and a photo whose GPS flag has no coordinates.
struct PositionCase {
    std::int64_t suspect_id = 0;
    std::int64_t gps_photo_id = 0;
    std::int64_t quicktime_video_id = 0;
    std::int64_t location_video_id = 0;
    std::int64_t markup_photo_id = 0;
    std::int64_t both_video_id = 0;
};

// The stored file name of the markup photo.
inline constexpr const char kMarkupFileName[] = "<b>&amp;\"x\x01\xFF.jpg";

PositionCase plant_position_case(const Settings& settings);

// A writer's selection over rows held in memory: items and suspect as a test
// sets them. The selection it turns into is a view, valid while this lives.
struct HeldSelection {
    Json items = Json::array();
    Json suspect = nullptr;
    operator ExportSelection() const;
};

// The reports' selection for the suspect_id argument, read whole.
HeldSelection read_selection(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id);

// 2026-03-04 05:06:07 local time.
std::chrono::system_clock::time_point report_time();

}  // namespace quill::testing
