// The analyses of a stored upload that may run in a worker process: the
// metadata extraction of a photo or a video, and a video's hashes, thumbnail
// and sample frames. The service's side asks for a
// record by job name; the worker's side computes it with the same function
// the service would call itself, so the record is the same either way.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <vips/vips8>

#include "core/json.h"
#include "core/settings.h"
#include "util/temp_file.h"

namespace quill {

inline constexpr std::string_view kImageMetadataJob = "image_metadata";
inline constexpr std::string_view kVideoMetadataJob = "video_metadata";
inline constexpr std::string_view kVideoHashesJob = "video_hashes";
inline constexpr std::string_view kVideoMediaJob = "video_media";
inline constexpr std::string_view kStillPictureJob = "still_picture";
inline constexpr std::string_view kExifReadingsJob = "exif_readings";

// The record of `job` for the stored file: from a worker when the settings
// have workers, else computed here. A worker that stops on the file gives the
// job's default record with an `error` entry holding the worker's sentence.
Json isolated_record(const Settings& settings, std::string_view job, const std::filesystem::path& file);

// A still picture decoded once for its hashes and its thumbnail.
struct StillPicture {
    Json hashes;
    // Decoded here: the picture, for the thumbnail made once the item has
    // its id.
    std::optional<vips::VImage> picture;
    // Decoded in a worker: the thumbnail it wrote (an image's, when it
    // could), a temporary file of the thumbnail folder to be moved into place.
    std::optional<TempFile> thumbnail_draft;
    // An image's metadata record, when the worker made it in the same job.
    std::optional<Json> metadata;
};

// The hashes record with a still picture's perceptual hashes added (see
// add_picture_hashes), and what makes its thumbnail. A worker that stops
// leaves the record as it was, with an `error` entry, and no thumbnail.
// With `metadata` and workers, the worker also makes the image's metadata
// record in the same job, which saves a second one; when that job fails, the
// two are run apart as without it, so that a file that stops the worker
// gets the records it would get that way.
StillPicture isolated_still_picture(const Settings& settings, const std::filesystem::path& file,
                                    const std::string& media_type, Json hashes, bool metadata = false);

// The hashes record with a video's perceptual hashes added (see
// add_video_hashes); a worker that stops leaves the record as it was, with an
// `error` entry.
Json isolated_video_hashes(const Settings& settings, const std::filesystem::path& file, Json hashes);

// Writes a video's thumbnail and sample frames for the item and returns the
// frame entries (see extract_frames). A worker that stops leaves neither
// thumbnail nor frames: no entries, and whatever it wrote of them is removed.
Json isolated_video_media(const Settings& settings, const std::filesystem::path& file, std::int64_t evidence_id);

// A photo's camera values in words (read_exif_readings):
// {"readings": {...}, "note": ""}, or no readings and a sentence in "note"
// saying why, when the metadata cannot be read or the worker stops on it.
Json isolated_exif_readings(const Settings& settings, const std::filesystem::path& file);

// The worker's side: whether `job` is one of these, and its record for the
// request ({"file": path, "capabilities": flags} and what the job needs).
bool is_ingest_job(std::string_view job);
Json run_ingest_job(std::string_view job, const Json& request);

}  // namespace quill
