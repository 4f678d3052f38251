/*
 * Runs the forensic analyses of one file either directly or through the job runner in the
 * settings, and returns a results map both ways. The sending side packs path, id, media type and
 * settings into a JSON request, and the job side unpacks the same keys, so the two must change
 * together. When a job brings back no record, a map of default records carrying the failure text
 * takes its place.
 */
#include "forensics/isolated_run.h"

#include <string>

#include "forensics/audio.h"
#include "forensics/encoding.h"
#include "forensics/lighting.h"
#include "forensics/overlay.h"
#include "forensics/run.h"
#include "forensics/scene.h"
#include "forensics/screen_recording.h"

namespace quill {

namespace {

// Every analysis the media type gets, in run order, with its default record.
Json default_results(std::string_view media_type) {
    // A media type other than these two gets an empty map, so a failed job for it has no record to
    // hold the error.
    Json results = Json::object();
    if (media_type == "video") {
        results["scene"] = scene_record();
        results["watermark"] = overlay_record();
        results["encoding"] = encoding_record();
        results["screen_recording"] = screen_recording_record();
        results["lighting"] = lighting_record();
        results["audio"] = audio_record();
    } else if (media_type == "image") {
        results["scene"] = scene_record();
        results["lighting"] = lighting_record();
    }
    return results;
}

}  // namespace

Json isolated_forensic_run(const std::filesystem::path& file_path, std::int64_t evidence_id, std::string_view media_type,
                           const Settings& settings) {
    if (!settings.run_job) return forensic_run_all(file_path, evidence_id, media_type, settings);
    JobResult result = settings.run_job(kForensicRunJob, Json{{"file", file_path.string()},
                                                              {"evidence_id", evidence_id},
                                                              {"media_type", media_type},
                                                              {"settings", job_settings_json(settings)}});
    if (result.record) return std::move(*result.record);
    Json results = default_results(media_type);
    // Each analysis gets the same text, because a job that failed as a whole does not tell which
    // of them was running.
    for (auto& [key, record] : results.items()) record["error"] = result.failure;
    return results;
}

Json run_forensic_job(const Json& request) {
    const Settings settings = job_settings_from_json(request.value("settings", Json::object()));
    // Calls forensic_run_all directly; going through isolated_forensic_run could hand the work to
    // a job runner again.
    return forensic_run_all(request.value("file", ""), request.value("evidence_id", std::int64_t{0}),
                            request.value("media_type", ""), settings);
}

}  // namespace quill
