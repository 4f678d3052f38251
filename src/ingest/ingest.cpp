#include "ingest/ingest.h"

#include <chrono>
#include <stdexcept>

#include "ingest/frames.h"
#include "ingest/image_metadata.h"
#include "ingest/media_type.h"
#include "ingest/perceptual_hash.h"
#include "ingest/picture.h"
#include "ingest/preview.h"
#include "ingest/stored_name.h"
#include "ingest/thumbnail.h"
#include "ingest/video_metadata.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

std::optional<std::int64_t> read_suspect_id(const std::string* text) {
    if (text == nullptr || text->empty()) return std::nullopt;
    auto number = parse_whole_number(*text);
    if (!number) throw std::invalid_argument("The suspect_id \"" + *text + "\" is not a whole number.");
    return number;
}

namespace {

// Moves the received bytes to their stored name; when that name is taken
// (two uploads of one name in one second) a number is added, never replacing.
std::string store_upload(const Settings& settings, ReceivedFile& file, bool batch) {
    const std::string base = make_stored_name(file.client_name, std::chrono::system_clock::now(), batch);
    std::string name = base;
    for (int number = 2; !file.file.keep_as(settings.upload_dir / name); ++number) {
        if (number > 100000) throw std::runtime_error("No free stored name for " + base + ".");
        name = numbered_stored_name(base, number);
    }
    return name;
}

// A member of the metadata record, or the mapping's value when it is missing.
const Json& member(const Json& record, const char* key, const char* inner = nullptr) {
    static const Json missing;
    if (!record.is_object()) return missing;
    auto found = record.find(key);
    if (found == record.end()) return missing;
    if (inner == nullptr) return *found;
    if (!found->is_object()) return missing;
    auto nested = found->find(inner);
    return nested == found->end() ? missing : *nested;
}

Json or_default(const Json& value, Json fallback) { return value.is_null() ? fallback : value; }

std::int64_t insert_evidence(const Settings& settings, const std::string& stored_name, const ReceivedFile& file,
                             const std::string& media_type, const Json& hashes, const Json& metadata,
                             const IngestOptions& options) {
    const Json& gps = member(metadata, "gps");
    const bool has_position = gps.is_object();
    const Json& stripping_detected = member(metadata, "stripping", "detected");
    const Json& indicators = member(metadata, "stripping", "indicators");
    const Json& raw = member(metadata, "raw");
    const std::string added_at = timestamp_now();

    return get_db(settings.db_path, Access::write, [&](Db& db) {
        SQLite::Statement statement(db,
            "INSERT INTO evidence (file_path,file_name,file_size,media_type,mime_type,width,height,duration,fps,"
            "codec,bitrate,frame_count,audio_codec,audio_channels,audio_sample_rate,md5,sha256,phash,dhash,whash,"
            "ahash,has_exif,has_gps,gps_lat,gps_lon,gps_alt,camera_make,camera_model,software,original_date,"
            "modify_date,creation_date,metadata_json,stripping_detected,stripping_indicators,suspect_id,tags,notes,"
            "added_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        bind_all(statement, stored_name, file.client_name, static_cast<std::int64_t>(file.size), media_type,
                 file.content_type, or_default(member(metadata, "dimensions", "width"), 0),
                 or_default(member(metadata, "dimensions", "height"), 0), or_default(member(metadata, "duration"), 0),
                 or_default(member(metadata, "fps"), 0), or_default(member(metadata, "codec"), ""),
                 or_default(member(metadata, "bitrate"), 0), or_default(member(metadata, "frame_count"), 0),
                 or_default(member(metadata, "audio", "codec"), ""),
                 or_default(member(metadata, "audio", "channels"), 0),
                 or_default(member(metadata, "audio", "sample_rate"), 0), hashes["md5"], hashes["sha256"],
                 hashes["phash"], hashes["dhash"], hashes["whash"], hashes["ahash"],
                 member(metadata, "has_exif") == true ? 1 : 0, has_position ? 1 : 0,
                 has_position ? member(gps, "lat") : Json(), has_position ? member(gps, "lon") : Json(),
                 has_position ? member(gps, "alt") : Json(), or_default(member(metadata, "camera", "make"), ""),
                 or_default(member(metadata, "camera", "model"), ""),
                 or_default(member(metadata, "camera", "software"), ""),
                 or_default(member(metadata, "dates", "original"), ""),
                 or_default(member(metadata, "dates", "modified"), ""),
                 or_default(member(metadata, "dates", "creation"), ""),
                 raw.is_null() ? std::string("{}") : raw.dump(-1, ' ', false, Json::error_handler_t::replace),
                 stripping_detected == true ? 1 : 0,
                 indicators.is_null() ? std::string("[]")
                                      : indicators.dump(-1, ' ', false, Json::error_handler_t::replace),
                 options.suspect_id, options.tags.value_or(""), options.notes.value_or(""), added_at);
        statement.exec();
        return db.getLastInsertRowid();
    });
}

void store_frames(const Settings& settings, std::int64_t evidence_id, const Json& frames) {
    get_db(settings.db_path, Access::write, [&](Db& db) {
        for (const Json& frame : frames) {
            execute(db,
                    "INSERT INTO extracted_frames (evidence_id,frame_number,timestamp_sec,file_path,phash) "
                    "VALUES (?,?,?,?,?)",
                    evidence_id, frame["frame_number"], frame["timestamp_sec"], frame["file_path"], frame["phash"]);
        }
        execute(db, "UPDATE evidence SET frames_extracted=? WHERE id=?", static_cast<std::int64_t>(frames.size()),
                evidence_id);
    });
}

}  // namespace

IngestResult ingest_file(const Settings& settings, ReceivedFile& file, const IngestOptions& options) {
    const Capabilities& capabilities = settings.capabilities;
    IngestResult result;
    const std::string stored_name = store_upload(settings, file, options.batch);
    const std::filesystem::path stored_path = settings.upload_dir / stored_name;
    result.file_size = file.size;
    result.media_type = classify_file(file.client_name);

    result.hashes = hashes_record();
    result.hashes["md5"] = file.digests.md5;
    result.hashes["sha256"] = file.digests.sha256;
    // A still picture is decoded once, reduced, for its hashes and its thumbnail.
    std::optional<vips::VImage> picture;
    if (result.media_type != "video") picture = decode_still_picture(stored_path, capabilities);
    if (result.media_type == "video") add_video_hashes(result.hashes, stored_path, capabilities);
    else add_picture_hashes(result.hashes, picture, capabilities);

    if (result.media_type == "image") result.metadata = extract_image_metadata(stored_path, capabilities);
    else if (result.media_type == "video") result.metadata = extract_video_metadata(stored_path, capabilities);
    else result.metadata = Json::object();

    result.id = insert_evidence(settings, stored_name, file, result.media_type, result.hashes, result.metadata, options);

    generate_thumbnail(settings, stored_path, result.id, result.media_type, picture);
    if (result.media_type == "video") {
        Json frames = extract_frames(settings, stored_path, result.id, 8);
        if (!frames.empty()) store_frames(settings, result.id, frames);
        generate_preview(settings, stored_path, result.id);
    }
    return result;
}

Json batch_entry(const IngestResult& result, const std::string& client_name) {
    const Json& duration = member(result.metadata, "duration");
    const Json& detected = member(result.metadata, "stripping", "detected");
    return Json{{"id", result.id},
                {"file_name", client_name},
                {"media_type", result.media_type},
                {"duration", duration.is_null() ? Json(0) : duration},
                {"stripping_detected", detected == true}};
}

}  // namespace quill
