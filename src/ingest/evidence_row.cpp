/*
 * Builds and runs the insert of one evidence row from a single table of columns. The statement
 * text, the bound values and the JSON listing of the values all walk that table in the same order,
 * so the n-th placeholder gets the n-th column's value. column_value does the choosing: it takes a
 * field of the input, looks into the hashes or metadata record, or derives a flag or a JSON text.
 */
#include "ingest/evidence_row.h"

#include <array>
#include <string_view>

#include "store/db.h"

namespace quill {

namespace {

// Where a column's value comes from.
enum class Source {
    stored_name,
    client_name,
    file_size,
    media_type,
    content_type,
    metadata,        // record member `key` (or `key`.`inner`), `fallback` when missing or null
    hash,            // hashes record member `key`
    has_exif,        // 1 when the record's has_exif is true
    has_position,    // 1 when the record holds a GPS position
    position,        // member `key` of the position, null without one
    raw_text,        // JSON text of the record's raw map, "{}" without one
    stripped,        // 1 when the stripping check found something
    indicators_text, // JSON text of the stripping indicators, "[]" without them
    suspect_id,
    tags,
    notes,
    added_at,
};

// What a metadata column takes when its record member is missing or null; columns of the other
// sources do not consult it.
enum class Fallback { none, zero, empty_text };

// One column of the insert. With `inner` null, the value is the record member `key` itself;
// otherwise it is the member `inner` inside it.
struct Column {
    const char* name;
    Source source;
    const char* key = nullptr;
    const char* inner = nullptr;
    Fallback fallback = Fallback::none;
};

// The size must equal the number of rows: a spare entry would have a null name, which
// insert_statement would append as text. A new column needs just a row here, unless its value
// comes from a new source.
constexpr std::array<Column, 39> kColumns{{
    {"file_path", Source::stored_name},
    {"file_name", Source::client_name},
    {"file_size", Source::file_size},
    {"media_type", Source::media_type},
    {"mime_type", Source::content_type},
    {"width", Source::metadata, "dimensions", "width", Fallback::zero},
    {"height", Source::metadata, "dimensions", "height", Fallback::zero},
    {"duration", Source::metadata, "duration", nullptr, Fallback::zero},
    {"fps", Source::metadata, "fps", nullptr, Fallback::zero},
    {"codec", Source::metadata, "codec", nullptr, Fallback::empty_text},
    {"bitrate", Source::metadata, "bitrate", nullptr, Fallback::zero},
    {"frame_count", Source::metadata, "frame_count", nullptr, Fallback::zero},
    {"audio_codec", Source::metadata, "audio", "codec", Fallback::empty_text},
    {"audio_channels", Source::metadata, "audio", "channels", Fallback::zero},
    {"audio_sample_rate", Source::metadata, "audio", "sample_rate", Fallback::zero},
    {"md5", Source::hash, "md5"},
    {"sha256", Source::hash, "sha256"},
    {"phash", Source::hash, "phash"},
    {"dhash", Source::hash, "dhash"},
    {"whash", Source::hash, "whash"},
    {"ahash", Source::hash, "ahash"},
    {"has_exif", Source::has_exif},
    {"has_gps", Source::has_position},
    {"gps_lat", Source::position, "lat"},
    {"gps_lon", Source::position, "lon"},
    {"gps_alt", Source::position, "alt"},
    {"camera_make", Source::metadata, "camera", "make", Fallback::empty_text},
    {"camera_model", Source::metadata, "camera", "model", Fallback::empty_text},
    {"software", Source::metadata, "camera", "software", Fallback::empty_text},
    {"original_date", Source::metadata, "dates", "original", Fallback::empty_text},
    {"modify_date", Source::metadata, "dates", "modified", Fallback::empty_text},
    {"creation_date", Source::metadata, "dates", "creation", Fallback::empty_text},
    {"metadata_json", Source::raw_text},
    {"stripping_detected", Source::stripped},
    {"stripping_indicators", Source::indicators_text},
    {"suspect_id", Source::suspect_id},
    {"tags", Source::tags},
    {"notes", Source::notes},
    {"added_at", Source::added_at},
}};

Json fallback_value(Fallback fallback) {
    switch (fallback) {
        case Fallback::zero: return 0;
        case Fallback::empty_text: return "";
        case Fallback::none: break;
    }
    // Reached for Fallback::none, which leaves the column null.
    return nullptr;
}

Json column_value(const Column& column, const EvidenceInput& input) {
    // Stands in for a record that was not given, so that every lookup below works on a real
    // object. It is static because references to it are held.
    static const Json empty = Json::object();
    const Json& metadata = input.metadata != nullptr ? *input.metadata : empty;
    const Json& hashes = input.hashes != nullptr ? *input.hashes : empty;
    const Json& position = record_member(metadata, "gps");
    switch (column.source) {
        case Source::stored_name: return input.stored_name;
        case Source::client_name: return input.client_name;
        // SQLite integers are signed and 64 bits wide, hence the conversion.
        case Source::file_size: return static_cast<std::int64_t>(input.file_size);
        case Source::media_type: return input.media_type;
        case Source::content_type: return input.content_type;
        case Source::metadata: {
            const Json& value = record_member(metadata, column.key, column.inner);
            // A picture without dimensions gets width 0 and an empty codec text, so the row does
            // not tell a missing value from a real zero or empty one.
            return value.is_null() ? fallback_value(column.fallback) : value;
        }
        // No fallback here: a hash that was not computed stays null instead of becoming an empty
        // text.
        case Source::hash: return record_member(hashes, column.key);
        // Compared with true rather than converted, so a missing member or a value that is not a
        // boolean counts as 0 and does not throw.
        case Source::has_exif: return record_member(metadata, "has_exif") == true ? 1 : 0;
        case Source::has_position: return position.is_object() ? 1 : 0;
        // Coordinates stay null without a position, since 0 would be a real place on the equator
        // or the prime meridian.
        case Source::position: return position.is_object() ? record_member(position, column.key) : Json();
        case Source::raw_text: {
            const Json& raw = record_member(metadata, "raw");
            // The column holds JSON as text, so a missing map becomes the text of an empty object.
            return raw.is_null() ? std::string("{}") : json_text(raw);
        }
        case Source::stripped: return record_member(metadata, "stripping", "detected") == true ? 1 : 0;
        case Source::indicators_text: {
            const Json& indicators = record_member(metadata, "stripping", "indicators");
            return indicators.is_null() ? std::string("[]") : json_text(indicators);
        }
        // Null rather than 0 when no suspect is given, since a number would have to name an
        // existing one.
        case Source::suspect_id: return input.suspect_id ? Json(*input.suspect_id) : Json();
        case Source::tags: return input.tags;
        case Source::notes: return input.notes;
        case Source::added_at: return input.added_at;
    }
    return nullptr;
}

std::string insert_statement() {
    std::string names;
    std::string places;
    for (const Column& column : kColumns) {
        // The separator goes before each name but the first: two columns a and b would give "a,b"
        // and "?,?".
        if (!names.empty()) {
            names += ",";
            places += ",";
        }
        names += column.name;
        places += "?";
    }
    return "INSERT INTO evidence (" + names + ") VALUES (" + places + ")";
}

}  // namespace

Json evidence_column_values(const EvidenceInput& input) {
    Json values = Json::object();
    for (const Column& column : kColumns) values[column.name] = column_value(column, input);
    return values;
}

std::int64_t insert_evidence(const std::filesystem::path& db_path, const EvidenceInput& input) {
    // The column table is constant, so the text is built once, on the first insert, and reused.
    static const std::string statement_text = insert_statement();
    return get_db(db_path, Access::write, [&](Db& db) {
        SQLite::Statement statement(db, statement_text);
        // SQLite numbers its placeholders from 1, not 0.
        int index = 1;
        for (const Column& column : kColumns) bind_value(statement, index++, column_value(column, input));
        statement.exec();
        // Read inside the same unit of work and on the same connection, so it is the id of the row
        // just inserted.
        return db.getLastInsertRowid();
    });
}

}  // namespace quill
