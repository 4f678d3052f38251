// A forensic run in a worker process: the analyses of one stored file, run
// where the settings say (in a worker when the service has them, else here),
// with the same records either way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

inline constexpr std::string_view kForensicRunJob = "forensic_run";

// The results map of forensic_run_all. A worker that stops on the file gives
// every analysis of the media type its default record with an `error` entry
// holding the worker's sentence.
Json isolated_forensic_run(const std::filesystem::path& file_path, std::int64_t evidence_id, std::string_view media_type,
                           const Settings& settings);

// The worker's side: the results map for the request
// ({"file", "evidence_id", "media_type", "settings"}).
Json run_forensic_job(const Json& request);

}  // namespace quill
