/*
 * Runs the analyses of a stored upload either in this process or through settings.run_job,
 * depending on whether that callback is set. The isolated_ functions are the asking side: they
 * pack the path and any partial record into a JSON request, and answer a job that gave no usable
 * record with a fallback value instead of an exception. run_ingest_job is the answering side,
 * which unpacks the request and calls the _here helpers; apart from still pictures, the asking
 * side calls the same helpers when it has no workers. Request keys must match on both sides,
 * because a missing key is read as a default and not reported.
 */
#include "ingest/isolated.h"

#include <stdexcept>
#include <string>

#include "core/analysis.h"
#include "core/layout.h"
#include "ingest/exif_map.h"
#include "ingest/frames.h"
#include "ingest/image_metadata.h"
#include "ingest/records.h"
#include "ingest/thumbnail.h"
#include "ingest/video_metadata.h"
#include "media/perceptual_hash.h"
#include "media/picture.h"

namespace quill {

namespace {

// The sample frames a video gets.
constexpr int kSampleFrames = 8;

Json computed_here(std::string_view job, const std::filesystem::path& file, const Capabilities& capabilities) {
    if (job == kImageMetadataJob) return extract_image_metadata(file, capabilities);
    if (job == kVideoMetadataJob) return extract_video_metadata(file, capabilities);
    throw std::invalid_argument("No analysis is called " + std::string(job) + ".");
}

// A std::exception becomes the note beside empty readings, so both outcomes have the same two
// keys.
Json exif_readings_here(const std::filesystem::path& file) {
    try {
        return Json{{"readings", read_exif_readings(file, still_format_of_file(file))}, {"note", ""}};
    } catch (const std::exception& failure) {
        return Json{{"readings", Json::object()}, {"note", failure.what()}};
    }
}

Json video_hashes_here(const std::filesystem::path& file, const Capabilities& capabilities, Json hashes) {
    add_video_hashes(hashes, file, capabilities);
    return hashes;
}

// The worker's half of a still picture: hashes, and the thumbnail written to
// `thumbnail` when it is an image and the path is given; then, when asked,
// the image's metadata record.
Json still_picture_here(const std::filesystem::path& file, const Capabilities& capabilities, const std::string& media_type,
                        Json hashes, const std::string& thumbnail, bool metadata) {
    // Stays false when the thumbnail is skipped or not made; the asking side takes over its draft
    // only on true.
    bool written = false;
    {
        // The inner scope lets go of the decoded picture before the metadata step reads the file
        // again.
        const std::optional<vips::VImage> picture = decode_still_picture(file, capabilities);
        add_picture_hashes(hashes, picture, capabilities);
        if (media_type == "image" && !thumbnail.empty() && capabilities.has_imaging && picture)
            written = write_image_thumbnail(*picture, thumbnail);
    }
    Json answer{{"hashes", std::move(hashes)}, {"thumbnail", written}};
    // The key exists only when asked for; isolated_still_picture tests its presence to decide
    // whether a second job is needed.
    if (metadata) answer["metadata"] = extract_image_metadata(file, capabilities);
    return answer;
}

Json video_media_here(const Settings& settings, const std::filesystem::path& file, std::int64_t evidence_id) {
    generate_thumbnail(settings, file, evidence_id, "video");
    return extract_frames(settings, file, evidence_id, kSampleFrames);
}

// Any name but the image job gets the video record, so this suits only the two metadata jobs.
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

StillPicture isolated_still_picture(const Settings& settings, const std::filesystem::path& file,
                                    const std::string& media_type, Json hashes, bool metadata) {
    StillPicture still;
    if (!settings.run_job) {
        // Without workers the metadata flag has no effect: still.metadata stays empty and the
        // caller must get that record itself. The picture is kept so that the thumbnail needs no
        // second decoding.
        still.picture = decode_still_picture(file, settings.capabilities);
        add_picture_hashes(hashes, still.picture, settings.capabilities);
        still.hashes = std::move(hashes);
        return still;
    }
    TempFile draft(settings.thumb_dir, std::string(kIncomingPrefix));
    // The worker writes to the draft by its path, so no descriptor is needed here.
    draft.close();
    // The request takes a copy of the hashes; the original must survive for the fallback below.
    Json request{{"file", file.string()},
                 {"capabilities", capabilities_json(settings.capabilities)},
                 {"media_type", media_type},
                 {"hashes", hashes},
                 {"thumbnail", draft.path().string()}};
    JobResult result;
    if (metadata) {
        // The flag goes into a copy, so that a second run with the plain request reads it as
        // false.
        Json with_metadata = request;
        with_metadata["metadata"] = true;
        result = settings.run_job(kStillPictureJob, with_metadata);
        if (result.record && result.record->is_object() && result.record->contains("metadata"))
            still.metadata = std::move((*result.record)["metadata"]);
    }
    // Without the metadata asked for, or when the job that made both stopped
    // its worker (which half did is not known), the picture's job runs alone.
    if (!still.metadata) result = settings.run_job(kStillPictureJob, request);
    if (!result.record || !result.record->is_object()) {
        // A record that is not an object can arrive with an empty failure text, hence the
        // substitute sentence. Entries already present, such as md5 and sha256, are kept.
        hashes["error"] = result.failure.empty() ? std::string(kUnknownFailure) : result.failure;
        still.hashes = std::move(hashes);
        return still;
    }
    still.hashes = std::move((*result.record)["hashes"]);
    // Otherwise thumbnail_draft stays empty, and derive_remaining_media falls back to
    // generate_thumbnail.
    if (result.record->value("thumbnail", false)) still.thumbnail_draft = std::move(draft);
    return still;
}

Json isolated_video_hashes(const Settings& settings, const std::filesystem::path& file, Json hashes) {
    if (!settings.run_job) return video_hashes_here(file, settings.capabilities, std::move(hashes));
    JobResult result = settings.run_job(kVideoHashesJob, Json{{"file", file.string()},
                                                              {"capabilities", capabilities_json(settings.capabilities)},
                                                              {"hashes", hashes}});
    if (result.record) return std::move(*result.record);
    hashes["error"] = result.failure;
    return hashes;
}

Json isolated_video_media(const Settings& settings, const std::filesystem::path& file, std::int64_t evidence_id) {
    if (!settings.run_job) return video_media_here(settings, file, evidence_id);
    JobResult result = settings.run_job(
        kVideoMediaJob,
        Json{{"file", file.string()}, {"evidence_id", evidence_id}, {"settings", job_settings_json(settings)}});
    // Anything but an array counts as failure, since store_frames goes through the entries one by
    // one.
    if (result.record && result.record->is_array()) return std::move(*result.record);
    // File system errors are dropped, as the worker may have stopped before writing either. The
    // empty array returned then makes ingest skip the frame rows, while the evidence row stays.
    std::error_code ignored;
    std::filesystem::remove(thumbnail_path(settings, evidence_id), ignored);
    std::filesystem::remove_all(frame_folder(settings, evidence_id), ignored);
    return Json::array();
}

Json isolated_exif_readings(const Settings& settings, const std::filesystem::path& file) {
    if (!settings.run_job) return exif_readings_here(file);
    JobResult result = settings.run_job(kExifReadingsJob, Json{{"file", file.string()}});
    if (result.record) return std::move(*result.record);
    return Json{{"readings", Json::object()}, {"note", result.failure}};
}

// A name added here also needs a branch in run_ingest_job, or it ends in the exception of
// computed_here.
bool is_ingest_job(std::string_view job) {
    return job == kImageMetadataJob || job == kVideoMetadataJob || job == kVideoHashesJob || job == kVideoMediaJob ||
           job == kStillPictureJob || job == kExifReadingsJob;
}

Json run_ingest_job(std::string_view job, const Json& request) {
    const std::string file = request.value("file", "");
    // This job and the EXIF one come before the capabilities are read because their requests carry
    // none at the top level.
    if (job == kVideoMediaJob) {
        return video_media_here(job_settings_from_json(request.value("settings", Json::object())), file,
                                request.value("evidence_id", std::int64_t{0}));
    }
    if (job == kExifReadingsJob) return exif_readings_here(file);
    const Capabilities capabilities = capabilities_from_json(request.value("capabilities", Json::object()));
    if (job == kVideoHashesJob) return video_hashes_here(file, capabilities, request.value("hashes", Json::object()));
    if (job == kStillPictureJob) {
        return still_picture_here(file, capabilities, request.value("media_type", ""),
                                  request.value("hashes", Json::object()), request.value("thumbnail", ""),
                                  request.value("metadata", false));
    }
    return computed_here(job, file, capabilities);
}

}  // namespace quill
