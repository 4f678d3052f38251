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
