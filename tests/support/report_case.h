// Rows planted for the report tests: a suspect and three evidence rows whose
// values exercise every rule of the reports (NULLs, quotes, commas, line
// breaks, HTML specials, non-ASCII letters, zero and NULL durations).
#pragma once

#include <chrono>
#include <cstdint>

#include "core/settings.h"

namespace quill::testing {

struct ReportCase {
    std::int64_t suspect_id = 0;
    std::int64_t photo_id = 0;  // the suspect's, added second
    std::int64_t video_id = 0;  // the suspect's, added first
    std::int64_t other_id = 0;  // no suspect, added last
};

// Plants the rows into a case database whose tables exist.
ReportCase plant_report_case(const Settings& settings);

// 2026-03-04 05:06:07 local time.
std::chrono::system_clock::time_point report_time();

}  // namespace quill::testing
