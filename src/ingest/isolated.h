// The analyses of a stored upload that may run in a worker process: the
// metadata extraction of a photo or a video. The service's side asks for a
// record by job name; the worker's side computes it with the same function
// the service would call itself, so the record is the same either way.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

inline constexpr std::string_view kImageMetadataJob = "image_metadata";
inline constexpr std::string_view kVideoMetadataJob = "video_metadata";

// The record of `job` for the stored file: from a worker when the settings
// have workers, else computed here. A worker that stops on the file gives the
// job's default record with an `error` entry holding the worker's sentence.
Json isolated_record(const Settings& settings, std::string_view job, const std::filesystem::path& file);

// The worker's side: whether `job` is one of these, and its record for the
// request ({"file": path, "capabilities": flags}).
bool is_ingest_job(std::string_view job);
Json run_ingest_job(std::string_view job, const Json& request);

}  // namespace quill
