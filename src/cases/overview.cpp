#include "cases/overview.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "media/container_position.h"
#include "store/db.h"
#include "store/timeline_terms.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// Dashboard members in the order they are read. A scalar statement gives its
// one value (as stored: a sum of REAL values stays a real number), a list
// statement its rows. The counts come from the tally the evidence triggers
// keep (a kind with no rows has no entry), and so does the sum of the file
// sizes while it is exact; the sum of the durations is read from the rows.
// Ties among cameras and codecs are listed in the order of their names, as
// counting the rows in name order lists them.
enum class Shape { scalar, rows };

struct DashboardMember {
    const char* name;
    Shape shape;
    const char* statement;
};

#define QUILL_TALLY(KIND, KEY) \
    "SELECT COALESCE((SELECT count FROM evidence_counts WHERE kind = '" KIND "' AND key = '" KEY "'), 0)"

constexpr std::array<DashboardMember, 11> kDashboard{{
    {"evidence_count", Shape::scalar, QUILL_TALLY("all", "")},
    {"suspect_count", Shape::scalar, "SELECT COUNT(*) FROM suspects"},
    {"gps_count", Shape::scalar, QUILL_TALLY("gps", "")},
    {"stripped_count", Shape::scalar, QUILL_TALLY("stripped", "")},
    {"image_count", Shape::scalar, QUILL_TALLY("media", "image")},
    {"video_count", Shape::scalar, QUILL_TALLY("media", "video")},
    // The kept parts' sum while every size is a whole number (or NULL) and
    // the sum fits in 64 bits (past them the arithmetic turns to real
    // numbers); otherwise the rows' own.
    {"total_size", Shape::scalar,
     "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM evidence_counts WHERE kind = 'size_other') "
     "AND typeof(total) = 'integer' THEN total ELSE (SELECT COALESCE(SUM(file_size),0) FROM evidence) END "
     "FROM (SELECT (" QUILL_TALLY("size_high", "") ") * 4294967296 + (" QUILL_TALLY("size_low", "") ") AS total)"},
    {"total_duration", Shape::scalar, "SELECT COALESCE(SUM(duration),0) FROM evidence WHERE media_type='video'"},
    {"recent", Shape::rows,
     "SELECT id,file_name,media_type,added_at,suspect_id,duration FROM evidence ORDER BY added_at DESC LIMIT 10"},
    {"cameras", Shape::rows,
     "SELECT CASE WHEN typeof(key) = 'integer' THEN NULL ELSE key END AS camera, count FROM evidence_counts "
     "WHERE kind = 'camera' ORDER BY count DESC, key LIMIT 10"},
    {"codecs", Shape::rows,
     "SELECT key AS codec, count FROM evidence_counts WHERE kind = 'codec' ORDER BY count DESC, key LIMIT 10"},
}};

// The map point columns, shared by the full list and a binned cell's item.
constexpr const char* kPointColumns =
    "id, file_name, gps_lat, gps_lon, gps_alt, camera_make, camera_model, original_date, suspect_id";

double real_argument(const std::optional<std::string>& text, const char* name, int low, int high) {
    if (!text) throw OverviewArgumentError(std::string("The argument ") + name + " is missing.");
    double value = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value)) {
        throw OverviewArgumentError(std::string("The argument ") + name + " \"" + *text + "\" is not a number.");
    }
    if (value < low || value > high) {
        throw OverviewArgumentError(std::string("The argument ") + name + " \"" + *text + "\" lies outside " +
                                    std::to_string(low) + " to " + std::to_string(high) + ".");
    }
    return value;
}

// At zoom 0 a cell is 1/64 of the world's width; each zoom step halves it.
constexpr int kCellsAcrossWorld = 64;
constexpr std::int64_t kDeepestZoom = 20;
// A box may span this many cells each way: a reply of at most 256 x 256 bins.
constexpr double kMostCellsAcross = 256;

// The timeline's sort date and dated rows over the evidence table.
#define QUILL_SORT_DATE QUILL_SORT_DATE_OF("")
#define QUILL_DATED_ROWS QUILL_DATED_ROWS_OF("")

// A period key: YYYY, YYYY-MM or YYYY-MM-DD.
bool is_period_key(std::string_view text) {
    if (text.size() != 4 && text.size() != 7 && text.size() != 10) return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool separator = at == 4 || at == 7;
        if (separator ? text[at] != '-' : (text[at] < '0' || text[at] > '9')) return false;
    }
    return true;
}

std::optional<std::string> period_argument(const std::optional<std::string>& text, const char* name) {
    if (text && !is_period_key(*text)) {
        throw OverviewArgumentError(std::string("The argument ") + name + " \"" + *text +
                                    "\" is not a period (YYYY, YYYY-MM or YYYY-MM-DD).");
    }
    return text;
}

}  // namespace

Json dashboard(const std::filesystem::path& db_path) {
    return get_db(db_path, Access::read, [](Db& db) {
        Json reply = Json::object();
        for (const DashboardMember& member : kDashboard) {
            if (member.shape == Shape::rows) {
                reply[member.name] = query_rows(db, member.statement);
                continue;
            }
            Json row = query_row(db, member.statement);
            reply[member.name] = row.is_null() ? Json(0) : row.begin().value();
        }
        return reply;
    });
}

JsonArrayStream gps_points(const std::filesystem::path& db_path) {
    return streamed_array(
        streamed_rows(db_path, std::string("SELECT ") + kPointColumns + " FROM evidence WHERE has_gps = 1 ORDER BY id"));
}

JsonArrayStream video_positions(const std::filesystem::path& db_path) {
    // Only maps that name a position tag are read, through the index of
    // those rows, and decoded; a text that is not JSON (nothing but an
    // import could store one) has no position.
    struct Positions {
        explicit Positions(std::unique_ptr<ReadUnit> read_unit)
            : unit(std::move(read_unit)),
              rows(unit->db,
                   "SELECT id, file_name, camera_make, camera_model, original_date, suspect_id, "
                   "metadata_json FROM evidence INDEXED BY idx_ev_video_location "
                   "WHERE media_type = 'video' AND has_gps IS NOT 1 "
                   "AND instr(metadata_json, 'location') > 0 ORDER BY id") {}

        std::optional<Json> next() {
            while (rows.executeStep()) {
                const Json metadata = Json::parse(rows.getColumn(6).getString(), nullptr, false);
                const auto found = container_position(metadata);
                if (!found) continue;
                const Iso6709Position& position = found->position;
                return Json{
                    {"id", rows.getColumn(0).getInt64()},
                    {"file_name", column_value(rows.getColumn(1))},
                    {"gps_lat", position.latitude},
                    {"gps_lon", position.longitude},
                    {"gps_alt", position.altitude ? Json(*position.altitude) : Json(nullptr)},
                    {"camera_make", column_value(rows.getColumn(2))},
                    {"camera_model", column_value(rows.getColumn(3))},
                    {"original_date", column_value(rows.getColumn(4))},
                    {"suspect_id", column_value(rows.getColumn(5))},
                    {"source", "video container"},
                    {"tag", found->tag},
                    {"text", found->text},
                };
            }
            return std::nullopt;
        }

        std::unique_ptr<ReadUnit> unit;
        SQLite::Statement rows;
    };
    auto positions = std::make_shared<Positions>(std::make_unique<ReadUnit>(db_path));
    return streamed_array(with_first_read([positions] { return positions->next(); }));
}

Json gps_bins(const std::filesystem::path& db_path, const GpsBinArguments& arguments) {
    const double west = real_argument(arguments.west, "west", -180, 180);
    const double south = real_argument(arguments.south, "south", -90, 90);
    const double east = real_argument(arguments.east, "east", -180, 180);
    const double north = real_argument(arguments.north, "north", -90, 90);
    const std::int64_t zoom = whole_argument(arguments.zoom, "zoom", 0, 0, kDeepestZoom);
    if (west > east) throw OverviewArgumentError("The box's west edge lies east of its east edge.");
    if (south > north) throw OverviewArgumentError("The box's south edge lies north of its north edge.");
    const double cell = 360.0 / (kCellsAcrossWorld * std::ldexp(1.0, static_cast<int>(zoom)));
    if ((east - west) / cell > kMostCellsAcross || (north - south) / cell > kMostCellsAcross) {
        throw OverviewArgumentError("The box is too large for zoom " + std::to_string(zoom) +
                                    ": it may span at most 256 cells each way.");
    }
    return get_db(db_path, Access::read, [&](Db& db) {
        // Cells are numbered from the south-west corner of the world, so the
        // numbers are never negative and a cast truncates as floor would.
        SQLite::Statement cells(db,
                                "SELECT CAST((gps_lat + 90.0) / ?1 AS INTEGER) AS cell_row, "
                                "CAST((gps_lon + 180.0) / ?1 AS INTEGER) AS cell_column, COUNT(*), AVG(gps_lat), "
                                "AVG(gps_lon), MIN(id) FROM evidence WHERE has_gps = 1 AND gps_lat BETWEEN ?2 AND ?3 "
                                "AND gps_lon BETWEEN ?4 AND ?5 GROUP BY cell_row, cell_column "
                                "ORDER BY cell_row, cell_column");
        bind_all(cells, cell, south, north, west, east);
        SQLite::Statement point(db, (std::string("SELECT ") + kPointColumns + " FROM evidence WHERE id = ?").c_str());
        Json bins = Json::array();
        std::int64_t total = 0;
        while (cells.executeStep()) {
            const std::int64_t count = cells.getColumn(2).getInt64();
            total += count;
            Json item;
            if (count == 1) {
                bind_value(point, 1, cells.getColumn(5).getInt64());
                if (point.executeStep()) item = row_object(point);
                point.reset();
            }
            bins.push_back(Json{{"count", count},
                                {"lat", cells.getColumn(3).getDouble()},
                                {"lon", cells.getColumn(4).getDouble()},
                                {"item", std::move(item)}});
        }
        return Json{{"zoom", zoom},
                    {"cell_degrees", cell},
                    {"total", total},
                    {"all", query_integer(db, "SELECT COUNT(*) FROM evidence WHERE has_gps = 1")},
                    {"bins", std::move(bins)}};
    });
}

Json timeline_counts(const std::filesystem::path& db_path, const std::optional<std::string>& unit) {
    const std::string chosen = unit.value_or("month");
    int key_length = 0;
    if (chosen == "year") key_length = 4;
    if (chosen == "month") key_length = 7;
    if (chosen == "day") key_length = 10;
    if (key_length == 0) {
        throw OverviewArgumentError("The argument unit \"" + chosen + "\" is none of day, month and year.");
    }
    return get_db(db_path, Access::read, [&](Db& db) {
        // Read from the day counts the evidence triggers keep.
        const Json periods = query_rows(db,
                                        "SELECT substr(key, 1, ?) AS period, SUM(count) AS count FROM evidence_counts "
                                        "WHERE kind = 'day' GROUP BY period ORDER BY period",
                                        key_length);
        std::int64_t with_period = 0;
        for (const Json& period : periods) with_period += period["count"].get<std::int64_t>();
        const std::int64_t dated =
            query_integer(db, "SELECT COALESCE((SELECT count FROM evidence_counts WHERE kind = 'dated' AND key = ''), 0)");
        return Json{{"unit", chosen}, {"periods", periods}, {"dated", dated}, {"unrecognised", dated - with_period}};
    });
}

Json pending_forensics(const std::filesystem::path& db_path, const PendingForensicArguments& arguments) {
    const std::int64_t after = whole_argument(arguments.after, "after", 0, 0, INT64_MAX);
    const std::int64_t limit = whole_argument(arguments.limit, "limit", 200, 1, 1000);
    return get_db(db_path, Access::read, [&](Db& db) {
        const std::int64_t all = query_integer(db, QUILL_TALLY("all", ""));
        const std::int64_t analysable = query_integer(
            db, "SELECT (" QUILL_TALLY("media", "image") ") + (" QUILL_TALLY("media", "video") ")");
        // As many rows as items with results, read along the results' index
        // (the unary + keeps the planner from walking every photo instead).
        const std::int64_t analysed = query_integer(
            db, "SELECT COUNT(*) FROM evidence WHERE id IN (SELECT evidence_id FROM forensic_results) "
                "AND +media_type IN ('image', 'video')");
        // Along the ids from where the page starts; the media type's index
        // would have every photo sorted.
        Json items = query_rows(db,
                                "SELECT id, file_name, media_type FROM evidence WHERE id > ? "
                                "AND +media_type IN ('image', 'video') AND NOT EXISTS "
                                "(SELECT 1 FROM forensic_results WHERE evidence_id = evidence.id) ORDER BY id LIMIT ?",
                                after, limit);
        Json page = Json::object();
        page["analysable"] = analysable;
        page["pending"] = analysable - analysed;
        page["others"] = all - analysable;
        page["after"] = after;
        page["limit"] = limit;
        page["items"] = std::move(items);
        return page;
    });
}

#undef QUILL_TALLY

Json timeline_items(const std::filesystem::path& db_path, const TimelineItemArguments& arguments) {
    const std::optional<std::string> from = period_argument(arguments.from, "from");
    const std::optional<std::string> to = period_argument(arguments.to, "to");
    const std::int64_t limit = whole_argument(arguments.limit, "limit", 200, 1, 1000);
    const std::int64_t offset = whole_argument(arguments.offset, "offset", 0, 0, INT64_MAX);
    const bool unrecognised = arguments.form.has_value();
    if (unrecognised && *arguments.form != "unrecognised") {
        throw OverviewArgumentError("The argument form \"" + *arguments.form + "\" can only be unrecognised.");
    }
    if (unrecognised && (from || to)) {
        throw OverviewArgumentError("The items without a period have no span: leave out from and to.");
    }
    // The items without a period, and a span's items, are read along their
    // own indexes (the terms are the indexes' own), from where the page
    // starts and only as far as it goes. A span's start compares with the day
    // key directly (a shorter key sorts before every day it holds); its end
    // with as much of the day key as it has, and the day key is below the end
    // followed by '~', which sorts after the digits and '-' of every day key,
    // so that the walk stops there. Only the page's rows are read whole.
    constexpr const char* kUnrecognised = "SELECT id FROM evidence WHERE " QUILL_UNRECOGNISED_ROWS_OF("")
                                          " ORDER BY " QUILL_UNRECOGNISED_ORDER_OF("") " LIMIT ?1 OFFSET ?2";
#define QUILL_ROW_DAY QUILL_DAY_KEY_OF(QUILL_SORT_DATE)
    std::string span = "SELECT id FROM evidence WHERE " QUILL_SPAN_ROWS_OF("");
    if (from) span += " AND " QUILL_ROW_DAY " >= ?1";
    if (to) span += " AND " QUILL_ROW_DAY " < ?2 || '~' AND substr(" QUILL_ROW_DAY ", 1, length(?2)) <= ?2";
    span += " ORDER BY " QUILL_SPAN_ORDER_OF("") " LIMIT ?3 OFFSET ?4";
#undef QUILL_ROW_DAY
    constexpr const char* kColumns =
        "SELECT e.id, e.file_name, e.media_type, e.original_date, e.creation_date, e.modify_date, e.camera_make, "
        "e.camera_model, e.suspect_id, e.duration, e.has_gps, e.stripping_detected FROM page JOIN evidence e "
        "ON e.id = page.id ";
    return get_db(db_path, Access::read, [&](Db& db) {
        Json items;
        std::int64_t total = 0;
        // Totals come from the day counts the evidence triggers keep: a span's
        // days are picked by the same terms as its rows.
        if (unrecognised) {
            total = query_integer(db,
                                  "SELECT COALESCE((SELECT count FROM evidence_counts WHERE kind = 'dated' AND key = ''), 0) "
                                  "- COALESCE((SELECT SUM(count) FROM evidence_counts WHERE kind = 'day'), 0)");
            items = query_rows(db,
                               (std::string("WITH page AS (") + kUnrecognised + ") " + kColumns +
                                "ORDER BY " QUILL_UNRECOGNISED_ORDER_OF("e."))
                                   .c_str(),
                               limit, offset);
        } else {
            total = query_integer(db,
                                  "SELECT COALESCE(SUM(count), 0) FROM evidence_counts WHERE kind = 'day' "
                                  "AND (?1 IS NULL OR key >= ?1) AND (?2 IS NULL OR substr(key, 1, length(?2)) <= ?2)",
                                  from, to);
            items = query_rows(db,
                               ("WITH page AS (" + span + ") " + kColumns + "ORDER BY " QUILL_SPAN_ORDER_OF("e.")).c_str(),
                               from, to, limit, offset);
        }
        return Json{{"total", total}, {"offset", offset}, {"limit", limit}, {"items", std::move(items)}};
    });
}

JsonArrayStream timeline(const std::filesystem::path& db_path) {
    // SQLite's BINARY collation compares texts byte by byte, which is the
    // order wanted: no date form is parsed or normalised.
    return streamed_array(streamed_rows(
        db_path,
        "SELECT id, file_name, media_type, original_date, creation_date, modify_date, camera_make, "
        "camera_model, suspect_id, duration, has_gps, stripping_detected FROM evidence "
        "WHERE " QUILL_DATED_ROWS " ORDER BY " QUILL_SORT_DATE ", id"));
}

JsonArrayStream hash_lookup(const std::filesystem::path& db_path, const std::string& hash) {
    if (hash.empty()) return streamed_array(held_elements(Json::array()));
    return streamed_array(streamed_rows(
        db_path, "SELECT * FROM evidence WHERE md5 = ? OR sha256 = ? OR phash = ? ORDER BY id", hash, hash, hash));
}

}  // namespace quill
