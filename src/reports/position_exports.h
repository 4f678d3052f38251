// The position exports: where the selected evidence was recorded, as a KML
// document for globe and map programs and as GPX 1.1 waypoints. One rule picks
// an item's position (its EXIF GPS, else the ISO 6709 position a video's
// container carries) and both writers read the positions through it, one row
// at a time. Both documents are written by libxml2's text writer, never by
// joining strings, so that any file name gives well-formed XML. Knows nothing
// of HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

enum class PositionSource {
    exif_gps,         // the row's gps_lat, gps_lon and gps_alt
    video_container,  // the position tag of the video's stored metadata map
};

// "EXIF GPS" or "video container".
const char* position_source_text(PositionSource source);

struct EvidencePosition {
    std::int64_t evidence_id = 0;
    std::string file_name;   // as stored: any bytes
    std::string media_type;  // as stored: "image", "video", ...
    std::string time;        // original_date, else creation_date, as stored
    PositionSource source = PositionSource::exif_gps;
    double latitude = 0.0;           // degrees, north positive
    double longitude = 0.0;          // degrees, east positive
    std::optional<double> altitude;  // metres
};

using PositionVisitor = std::function<void(const EvidencePosition&)>;

struct PositionSelection {
    // The suspect's row object, or null for all evidence.
    Json suspect = nullptr;
    // Calls the visitor for every position of the selection, oldest item
    // first, reading the rows anew on every call.
    std::function<void(const PositionVisitor&)> for_each_position = [](const PositionVisitor&) {};
};

// Opens the export selection of the suspect_id argument (all evidence when it
// is missing or empty, else that suspect's; one read unit of work, oldest
// first) and hands `use` its positions. An item has a position when its
// has_gps flag is set and its coordinates are finite numbers within range
// (gps_alt joins them when it is a finite number), or else when it is a video
// whose stored metadata map carries a container position; a metadata text
// that is not JSON carries none, and only videos' texts are read. A bad
// suspect_id throws std::runtime_error before `use` runs.
void read_positions(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id,
                    const std::function<void(const PositionSelection&)>& use);

// A stored date text as an XML Schema dateTime, "YYYY-MM-DDTHH:MM:SS":
// EXIF's "YYYY:MM:DD HH:MM:SS" and ISO 8601's date, "T" or a space, and time,
// white space around them ignored. A fraction of a second is left out. A
// zone of "Z" or an offset of zero gives "Z", another offset is kept as
// "+hh:mm", and a text without a zone gives none. Nothing for a text of any
// other form or with a date or time that does not exist.
std::optional<std::string> xml_date_time(std::string_view stored);

// The KML 2.2 document of the positions: one Placemark each, styled by its
// source.
void write_kml(std::ostream& out, const PositionSelection& selection);

// The GPX 1.1 document of the positions, made at `when`: one wpt each.
void write_gpx(std::ostream& out, const PositionSelection& selection, std::chrono::system_clock::time_point when);

// Each writes its document for the suspect_id argument as
// "quillhaven_positions_{stamp}.kml" or ".gpx" into the exports folder,
// replacing a file of that name, and returns the file name. A bad suspect_id
// throws before any file is written.
std::string write_kml_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now);
std::string write_gpx_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now);

}  // namespace quill
