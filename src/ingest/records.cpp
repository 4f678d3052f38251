/*
 * Builds the empty records with their full set of members, so that code filling them can assign
 * into nested objects and code reading them finds a default where nothing was measured.
 */
#include "ingest/records.h"

namespace quill {

Json hashes_record() {
    return Json{{"md5", ""}, {"sha256", ""}, {"phash", ""}, {"dhash", ""}, {"whash", ""}, {"ahash", ""}};
}

// Here "dates" has "digitized" where the video record has "creation"; the other members all exist
// there too.
Json image_metadata_record() {
    return Json{
        {"type", "image"},
        {"fields", Json::object()},
        {"fields_explained", Json::object()},
        {"gps", nullptr},
        {"camera", {{"make", ""}, {"model", ""}, {"software", ""}}},
        {"dates", {{"original", ""}, {"modified", ""}, {"digitized", ""}}},
        {"dimensions", {{"width", 0}, {"height", 0}}},
        {"stripping", {{"detected", false}, {"indicators", Json::array()}}},
        {"raw", Json::object()},
        {"has_exif", false},
    };
}

// Some defaults steer later steps: apply_stream_properties puts the FourCC into "codec" only while
// that is still "", and a "duration" of 0 produces no Duration field.
Json video_metadata_record() {
    return Json{
        {"type", "video"},
        {"fields", Json::object()},
        {"fields_explained", Json::object()},
        {"gps", nullptr},
        {"camera", {{"make", ""}, {"model", ""}, {"software", ""}}},
        {"dates", {{"original", ""}, {"modified", ""}, {"creation", ""}}},
        {"dimensions", {{"width", 0}, {"height", 0}}},
        {"duration", 0},
        {"fps", 0},
        {"codec", ""},
        {"bitrate", 0},
        {"frame_count", 0},
        {"audio", {{"codec", ""}, {"channels", 0}, {"sample_rate", 0}}},
        {"stripping", {{"detected", false}, {"indicators", Json::array()}}},
        {"raw", Json::object()},
        {"has_exif", false},
    };
}

}  // namespace quill
