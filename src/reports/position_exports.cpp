/*
 * Turns the rows of an export selection into positions and streams them out as a KML or a GPX
 * document. An export call opens the selection through read_positions, and while it is open asks
 * write_export_file for a stream and runs the document writer on it. The writer pulls the rows
 * through for_each_position: evidence_position places a row or drops it, and the visitor writes
 * the result straight into an XmlDocument, so no list of positions builds up. The rows are
 * borrowed for the length of the callback, so a document has to be complete before the callback
 * returns.
 */
#include "reports/position_exports.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlwriter.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/layout.h"
#include "media/container_position.h"
#include "reports/export_file.h"
#include "reports/export_selection.h"
#include "reports/report_values.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// XML readers match a namespace as an exact string, so changing even one character makes them
// treat the elements as unknown.
constexpr const char* kKmlNamespace = "http://www.opengis.net/kml/2.2";
constexpr const char* kGpxNamespace = "http://www.topografix.com/GPX/1/1";
// The namespace of the one GPX extension element, the evidence id.
constexpr const char* kQuillhavenGpxNamespace = "urn:quillhaven:gpx:1";

// The columns the position rule reads besides metadata_json.
constexpr const char* kPositionColumns[] = {
    "id", "file_name", "media_type", "has_gps", "gps_lat", "gps_lon", "gps_alt", "original_date", "creation_date",
};

// A stored coordinate that can stand in a document.
std::optional<double> coordinate(const Json& value, double limit) {
    if (!value.is_number()) return std::nullopt;
    const double degrees = value.get<double>();
    // The finite test is needed beside the range test: NaN compares false with everything, so it
    // would pass `> limit`. The limits themselves are allowed, so 90 and 180 count as coordinates.
    if (!std::isfinite(degrees) || std::fabs(degrees) > limit) return std::nullopt;
    return degrees;
}

// Tries the EXIF coordinates first and the container of a video second. A video whose flag is set
// but whose coordinates are unusable therefore still gets the container's position, while an image
// in that state gets none.
std::optional<EvidencePosition> evidence_position(SQLite::Statement& row) {
    Json item = Json::object();
    // The helpers below look values up by name in this object, so a column they need has to be
    // listed in kPositionColumns.
    for (const char* name : kPositionColumns) item[name] = column_value(row.getColumn(name));
    EvidencePosition position;
    position.evidence_id = row.getColumn("id").getInt64();
    position.file_name = value_text(item, "file_name");
    position.media_type = value_text(item, "media_type");
    position.time = date_text(item);

    if (value_flag(item, "has_gps")) {
        const auto latitude = coordinate(item["gps_lat"], 90.0);
        const auto longitude = coordinate(item["gps_lon"], 180.0);
        // A flag without coordinates to go with it (only an import can store
        // one) places nothing: a made-up 0 would point at the wrong place.
        if (latitude && longitude) {
            position.source = PositionSource::exif_gps;
            position.latitude = *latitude;
            position.longitude = *longitude;
            const Json& altitude = item["gps_alt"];
            // An unusable altitude is dropped by itself; the latitude and longitude still stand.
            if (altitude.is_number() && std::isfinite(altitude.get<double>()))
                position.altitude = altitude.get<double>();
            return position;
        }
    }
    if (position.media_type != "video") return std::nullopt;
    const Json metadata = decode_json_column(column_value(row.getColumn("metadata_json")), Json::object());
    const std::optional<ContainerPosition> carried = container_position(metadata);
    if (!carried) return std::nullopt;
    position.source = PositionSource::video_container;
    position.latitude = carried->position.latitude;
    position.longitude = carried->position.longitude;
    position.altitude = carried->position.altitude;
    return position;
}

// Reads exactly `count` digits starting at `at`. Signs, blanks and a text that ends too soon give
// nothing, which keeps a failure apart from a real 0. Callers ask for at most four digits, so the
// int cannot overflow.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// `month` indexes the table, so it must already be 1 to 12; xml_date_time tests that earlier in
// the same condition. February has 29 days in 2024 and 2000, but 28 in 1900.
int days_in_month(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The zone of an XML dateTime for the text after the time: "" for none, "Z",
// "+hh:mm"; nothing when the text is no zone.
std::optional<std::string> xml_zone(std::string_view zone) {
    if (zone.empty()) return std::string();
    if (zone == "Z" || zone == "z") return std::string("Z");
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    // +hh, +hhmm or +hh:mm
    std::size_t minutes_at = 0;
    // The length picks the form: "+0530" has its minutes at index 3, "+05:30" at index 4, and
    // "+05" leaves minutes_at at 0, which stands for no minutes given.
    if (zone.size() == 5) {
        minutes_at = 3;
    } else if (zone.size() == 6 && zone[3] == ':') {
        minutes_at = 4;
    } else if (zone.size() != 3) {
        return std::nullopt;
    }
    const auto hours = digits_at(zone, 1, 2);
    const auto minutes = minutes_at ? digits_at(zone, minutes_at, 2) : std::optional<int>(0);
    // XML Schema allows offsets up to 14 hours either way: "+14:00" is 840 minutes and passes,
    // "+14:01" is 841 and fails. The minutes need their own test, since "+05:75" would stay below
    // the total.
    if (!hours || !minutes || *minutes > 59 || *hours * 60 + *minutes > 14 * 60) return std::nullopt;
    if (*hours == 0 && *minutes == 0) return std::string("Z");
    std::string text(zone.substr(0, 3));
    text += ':';
    text += minutes_at ? zone.substr(minutes_at, 2) : std::string_view("00");
    return text;
}

// Owns a libxml2 text writer that streams into `out`. Every text passes
// through xml_safe_text, and every failure of the writer throws.
class XmlDocument {
public:
    // `out` is kept by address as the callback context, so the stream must outlive this object.
    explicit XmlDocument(std::ostream& out) {
        prepare_library();
        xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(write_to_stream, close_stream, &out, nullptr);
        if (buffer == nullptr) throw std::runtime_error("Cannot start an XML document.");
        // On success the writer takes over the buffer and closes it when freed. On failure the
        // buffer still belongs to this code, hence the explicit close below.
        writer_.reset(xmlNewTextWriter(buffer));
        if (!writer_) {
            xmlOutputBufferClose(buffer);
            throw std::runtime_error("Cannot start an XML document.");
        }
        check(xmlTextWriterSetIndent(writer_.get(), 1));
        check(xmlTextWriterSetIndentString(writer_.get(), BAD_CAST "  "));
        check(xmlTextWriterStartDocument(writer_.get(), "1.0", "UTF-8", nullptr));
    }

    // Elements nest as a stack, so each start needs an end, or finish to close what is left.
    // Attributes must follow start directly, before any text or child; libxml2 reports an error
    // otherwise.
    void start(const char* name) { check(xmlTextWriterStartElement(writer_.get(), BAD_CAST name)); }
    void end() { check(xmlTextWriterEndElement(writer_.get())); }

    void attribute(const char* name, std::string_view value) {
        // libxml2 wants a NUL-terminated string, which a string_view does not promise. The named
        // copy also keeps the pointer valid during the call.
        const std::string safe = xml_safe_text(value);
        check(xmlTextWriterWriteAttribute(writer_.get(), BAD_CAST name, BAD_CAST safe.c_str()));
    }

    // An element holding only text.
    void element(const char* name, std::string_view text) {
        const std::string safe = xml_safe_text(text);
        check(xmlTextWriterWriteElement(writer_.get(), BAD_CAST name, BAD_CAST safe.c_str()));
    }

    // Closes every open element and hands the rest of the text to the stream.
    void finish() {
        // libxml2 buffers its output, so a failed write may only show up here. The destructor
        // merely frees the writer and reports nothing, so a document must end with this call for
        // errors to surface.
        check(xmlTextWriterEndDocument(writer_.get()));
        check(xmlTextWriterFlush(writer_.get()));
    }

private:
    struct FreeWriter {
        void operator()(xmlTextWriterPtr writer) const { xmlFreeTextWriter(writer); }
    };

    static void prepare_library() {
        // libxml2 builds its tables on first use; doing that once, before
        // any writer, keeps two first exports on two requests from racing.
        static const bool prepared = [] {
            xmlInitParser();
            return true;
        }();
        (void)prepared;
    }

    // Called by libxml2 with the stream as context. The -1 for a failed stream comes back as a
    // negative result of a writer call, which check turns into an exception.
    static int write_to_stream(void* context, const char* bytes, int length) {
        auto& out = *static_cast<std::ostream*>(context);
        out.write(bytes, length);
        return out ? length : -1;
    }

    // The stream belongs to the caller, so closing the buffer leaves it open.
    static int close_stream(void*) { return 0; }

    // Writer functions return a byte count, which may be 0, so only a negative result is a
    // failure.
    static void check(int result) {
        if (result < 0) throw std::runtime_error("Cannot write the XML document.");
    }

    std::unique_ptr<xmlTextWriter, FreeWriter> writer_;
};

std::string document_name(const Json& suspect) {
    if (suspect.is_null()) return "Quillhaven positions";
    return "Quillhaven positions: " + value_text(suspect, "name");
}

// The description both documents carry: the evidence id, where the position
// comes from, and the time as stored.
std::string position_description(const EvidencePosition& position) {
    std::string text = "Evidence id: " + format_whole_number(position.evidence_id) +
                       "\nSource: " + position_source_text(position.source);
    if (!position.time.empty()) text += "\nTime: " + position.time;
    return text;
}

// Gives both the id of a style and the "#" reference to it in each placemark, so the two cannot
// drift apart.
const char* kml_style_id(PositionSource source) {
    return source == PositionSource::exif_gps ? "exif_gps" : "video_container";
}

void write_kml_style(XmlDocument& document, PositionSource source, const char* colour) {
    document.start("Style");
    document.attribute("id", kml_style_id(source));
    document.start("IconStyle");
    document.element("color", colour);  // aabbggrr
    document.end();
    document.end();
}

// The KML schema fixes the order of these children, so a new one has to go in at its proper place.
void write_placemark(XmlDocument& document, const EvidencePosition& position) {
    document.start("Placemark");
    document.element("name", position.file_name);
    document.element("description", position_description(position));
    // A time that xml_date_time refuses only loses the TimeStamp; the stored text still appears in
    // the description and the extended data.
    if (const auto when = xml_date_time(position.time)) {
        document.start("TimeStamp");
        document.element("when", *when);
        document.end();
    }
    document.element("styleUrl", std::string("#") + kml_style_id(position.source));
    document.start("ExtendedData");
    // The time entry is written even when empty, so each placemark carries the same three names.
    const std::pair<const char*, std::string> data[] = {
        {"evidence_id", format_whole_number(position.evidence_id)},
        {"source", position_source_text(position.source)},
        {"time", position.time},
    };
    for (const auto& [name, value] : data) {
        document.start("Data");
        document.attribute("name", name);
        document.element("value", value);
        document.end();
    }
    document.end();
    document.start("Point");
    // KML puts longitude first and separates with commas alone, because white space starts a new
    // point. Latitude 48.5, longitude 2.25 and altitude 35 give "2.25,48.5,35"; a missing altitude
    // is left out, not written as 0.
    std::string coordinates = format_shortest_decimal(position.longitude);
    coordinates += ',';
    coordinates += format_shortest_decimal(position.latitude);
    if (position.altitude) {
        coordinates += ',';
        coordinates += format_shortest_decimal(*position.altitude);
    }
    document.element("coordinates", coordinates);
    document.end();
    document.end();
}

// "photo" or "video", or nothing for a row of another media type.
const char* gpx_type(const EvidencePosition& position) {
    if (position.media_type == "image") return "photo";
    if (position.media_type == "video") return "video";
    return nullptr;
}

void write_waypoint(XmlDocument& document, const EvidencePosition& position) {
    document.start("wpt");
    document.attribute("lat", format_shortest_decimal(position.latitude));
    // GPX takes longitudes from -180 up to, not including, 180; both name
    // the same meridian.
    document.attribute("lon", format_shortest_decimal(position.longitude == 180.0 ? -180.0 : position.longitude));
    // GPX 1.1 fixes the order of a waypoint's children.
    if (position.altitude) document.element("ele", format_shortest_decimal(*position.altitude));
    if (const auto when = xml_date_time(position.time)) document.element("time", *when);
    document.element("name", position.file_name);
    document.element("desc", position_description(position));
    document.element("src", position_source_text(position.source));
    if (const char* type = gpx_type(position)) document.element("type", type);
    document.start("extensions");
    // The prefix is just part of the name here; it is bound by the xmlns:quillhaven attribute that
    // write_gpx sets on the root, and the two must match.
    document.element("quillhaven:evidence_id", format_whole_number(position.evidence_id));
    document.end();
    document.end();
}

}  // namespace

// Any source other than exif_gps reads as the container, here and in kml_style_id, so a new enum
// value needs a case in both.
const char* position_source_text(PositionSource source) {
    return source == PositionSource::exif_gps ? "EXIF GPS" : "video container";
}

void read_positions(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id,
                    const std::function<void(const PositionSelection&)>& use) {
    const std::optional<std::int64_t> wanted = selected_suspect_id(suspect_id);
    read_export_rows(db_path, wanted, SelectionOrder::by_added, [&](const ExportRows& rows) {
        PositionSelection selection;
        selection.suspect = rows.suspect;
        // Holds `rows` by reference, so the selection, or a copy of it, must not be used after
        // `use` returns.
        selection.for_each_position = [&rows](const PositionVisitor& visit) {
            rows.for_each_row([&](SQLite::Statement& row) {
                if (const auto position = evidence_position(row)) visit(*position);
            });
        };
        use(selection);
    });
}

std::optional<std::string> xml_date_time(std::string_view stored) {
    const std::string text = strip_white_space(stored);
    // YYYY-MM-DDTHH:MM:SS, or with ":" in the date and a space before the time
    constexpr std::size_t kLength = 19;
    // Makes the fixed indexes below valid, the highest being 18.
    if (text.size() < kLength) return std::nullopt;
    const char date_separator = text[4];
    // Both date separators must be the same, so "2024-05:01" is refused.
    if ((date_separator != '-' && date_separator != ':') || text[7] != date_separator) return std::nullopt;
    if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') return std::nullopt;
    const auto year = digits_at(text, 0, 4);
    const auto month = digits_at(text, 5, 2);
    const auto day = digits_at(text, 8, 2);
    const auto hour = digits_at(text, 11, 2);
    const auto minute = digits_at(text, 14, 2);
    const auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // An unset EXIF date is "0000:00:00 00:00:00"; XML has no year 0.
    if (*year == 0 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    // A leap second, written as 60, is refused too.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::size_t at = kLength;
    if (at < text.size() && text[at] == '.') {
        // In "09:30:00.25Z" the scan passes "25" and leaves "Z" for the zone. A point without
        // digits after it refuses the whole text.
        const std::size_t fraction = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == fraction) return std::nullopt;
    }
    // Everything left over must be a zone, so trailing text of another kind refuses the value.
    const auto zone = xml_zone(std::string_view(text).substr(at));
    if (!zone) return std::nullopt;

    // Built from the pieces checked above: "2024:05:01 09:30:00.25+0200" becomes
    // "2024-05-01T09:30:00+02:00".
    std::string result = text.substr(0, 4);
    result += '-';
    result += text.substr(5, 2);
    result += '-';
    result += text.substr(8, 2);
    result += 'T';
    result += text.substr(11, 8);
    result += *zone;
    return result;
}

void write_kml(std::ostream& out, const PositionSelection& selection) {
    XmlDocument document(out);
    document.start("kml");
    document.attribute("xmlns", kKmlNamespace);
    document.start("Document");
    document.element("name", document_name(selection.suspect));
    // KML colours run alpha, blue, green, red: this one is opaque with red 4f, green 8f and blue
    // f7, a blue. The next has red f5, green 8c and blue 3c, an orange.
    write_kml_style(document, PositionSource::exif_gps, "fff78f4f");
    write_kml_style(document, PositionSource::video_container, "ff3c8cf5");
    selection.for_each_position([&](const EvidencePosition& position) { write_placemark(document, position); });
    // Also closes Document and kml, which are still open here.
    document.finish();
}

void write_gpx(std::ostream& out, const PositionSelection& selection, std::chrono::system_clock::time_point when) {
    XmlDocument document(out);
    document.start("gpx");
    document.attribute("version", "1.1");
    document.attribute("creator", "Quillhaven");
    document.attribute("xmlns", kGpxNamespace);
    document.attribute("xmlns:quillhaven", kQuillhavenGpxNamespace);
    // The GPX schema wants metadata ahead of the waypoints, and name ahead of time within it.
    document.start("metadata");
    document.element("name", document_name(selection.suspect));
    document.element("time", format_utc_time(std::chrono::floor<std::chrono::seconds>(when)));
    document.end();
    selection.for_each_position([&](const EvidencePosition& position) { write_waypoint(document, position); });
    document.finish();
}

std::string write_kml_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now) {
    std::string name;
    // The file is written inside the callback because the rows can only be read there; only its
    // name is carried out.
    read_positions(settings.db_path, suspect_id, [&](const PositionSelection& selection) {
        name = write_export_file(settings, ExportKind::kml, now, [&](std::ostream& out) { write_kml(out, selection); });
    });
    return name;
}

std::string write_gpx_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now) {
    std::string name;
    read_positions(settings.db_path, suspect_id, [&](const PositionSelection& selection) {
        // The same `now` goes to write_export_file and into the document's metadata, so both work
        // from one moment.
        name = write_export_file(settings, ExportKind::gpx, now,
                                 [&](std::ostream& out) { write_gpx(out, selection, now); });
    });
    return name;
}

}  // namespace quill
