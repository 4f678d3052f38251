#include "ingest/isolated.h"

#include <stdexcept>
#include <string>

#include "ingest/image_metadata.h"
#include "ingest/records.h"
#include "ingest/video_metadata.h"

namespace quill {

namespace {

Json computed_here(std::string_view job, const std::filesystem::path& file, const Capabilities& capabilities) {
    if (job == kImageMetadataJob) return extract_image_metadata(file, capabilities);
    if (job == kVideoMetadataJob) return extract_video_metadata(file, capabilities);
    throw std::invalid_argument("No analysis is called " + std::string(job) + ".");
}

Json default_record(std::string_view job) {
    return job == kImageMetadataJob ? image_metadata_record() : video_metadata_record();
}

}  // namespace

Json isolated_record(const Settings& settings, std::string_view job, const std::filesystem::path& file) {
    if (!settings.run_job) return computed_here(job, file, settings.capabilities);
    JobResult result =
        settings.run_job(job, Json{{"file", file.string()}, {"capabilities", capabilities_json(settings.capabilities)}});
    if (result.record) return std::move(*result.record);
    Json record = default_record(job);
    record["error"] = result.failure;
    return record;
}

bool is_ingest_job(std::string_view job) { return job == kImageMetadataJob || job == kVideoMetadataJob; }

Json run_ingest_job(std::string_view job, const Json& request) {
    const std::string file = request.value("file", "");
    return computed_here(job, file, capabilities_from_json(request.value("capabilities", Json::object())));
}

}  // namespace quill
