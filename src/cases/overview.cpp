#include "cases/overview.h"

#include <array>
#include <utility>

#include "media/container_position.h"
#include "store/db.h"

namespace quill {

namespace {

// Dashboard members in the order they are read. A scalar statement gives its
// one value (as stored: a sum of REAL values stays a real number), a list
// statement its rows.
enum class Shape { scalar, rows };

struct DashboardMember {
    const char* name;
    Shape shape;
    const char* statement;
};

constexpr std::array<DashboardMember, 11> kDashboard{{
    {"evidence_count", Shape::scalar, "SELECT COUNT(*) FROM evidence"},
    {"suspect_count", Shape::scalar, "SELECT COUNT(*) FROM suspects"},
    {"gps_count", Shape::scalar, "SELECT COUNT(*) FROM evidence WHERE has_gps=1"},
    {"stripped_count", Shape::scalar, "SELECT COUNT(*) FROM evidence WHERE stripping_detected=1"},
    {"image_count", Shape::scalar, "SELECT COUNT(*) FROM evidence WHERE media_type='image'"},
    {"video_count", Shape::scalar, "SELECT COUNT(*) FROM evidence WHERE media_type='video'"},
    {"total_size", Shape::scalar, "SELECT COALESCE(SUM(file_size),0) FROM evidence"},
    {"total_duration", Shape::scalar, "SELECT COALESCE(SUM(duration),0) FROM evidence WHERE media_type='video'"},
    {"recent", Shape::rows,
     "SELECT id,file_name,media_type,added_at,suspect_id,duration FROM evidence ORDER BY added_at DESC LIMIT 10"},
    {"cameras", Shape::rows,
     "SELECT camera_make||' '||camera_model as camera,COUNT(*) as count FROM evidence WHERE camera_make!='' "
     "GROUP BY camera ORDER BY count DESC LIMIT 10"},
    {"codecs", Shape::rows,
     "SELECT codec,COUNT(*) as count FROM evidence WHERE codec!='' GROUP BY codec ORDER BY count DESC LIMIT 10"},
}};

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

Json gps_points(const std::filesystem::path& db_path) {
    return get_db(db_path, Access::read, [](Db& db) {
        return query_rows(db,
                          "SELECT id, file_name, gps_lat, gps_lon, gps_alt, camera_make, camera_model, original_date, "
                          "suspect_id FROM evidence WHERE has_gps = 1 ORDER BY id");
    });
}

Json video_positions(const std::filesystem::path& db_path) {
    return get_db(db_path, Access::read, [](Db& db) {
        // Only maps that name a position tag are decoded; a text that is not
        // JSON (nothing but an import could store one) has no position.
        SQLite::Statement rows(db,
                               "SELECT id, file_name, camera_make, camera_model, original_date, suspect_id, "
                               "metadata_json FROM evidence WHERE media_type = 'video' AND has_gps = 0 "
                               "AND instr(metadata_json, 'location') > 0 ORDER BY id");
        Json points = Json::array();
        while (rows.executeStep()) {
            const Json metadata = Json::parse(rows.getColumn(6).getString(), nullptr, false);
            const auto found = container_position(metadata);
            if (!found) continue;
            const Iso6709Position& position = found->position;
            points.push_back(Json{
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
            });
        }
        return points;
    });
}

Json timeline(const std::filesystem::path& db_path) {
    // SQLite's BINARY collation compares texts byte by byte, which is the
    // order wanted: no date form is parsed or normalised.
    return get_db(db_path, Access::read, [](Db& db) {
        return query_rows(db,
                          "SELECT id, file_name, media_type, original_date, creation_date, modify_date, camera_make, "
                          "camera_model, suspect_id, duration, has_gps, stripping_detected FROM evidence "
                          "WHERE COALESCE(original_date, '') != '' OR COALESCE(creation_date, '') != '' "
                          "OR COALESCE(modify_date, '') != '' "
                          "ORDER BY CAST(COALESCE(NULLIF(original_date, ''), NULLIF(creation_date, ''), modify_date) "
                          "AS TEXT), id");
    });
}

Json hash_lookup(const std::filesystem::path& db_path, const std::string& hash) {
    if (hash.empty()) return Json::array();
    return get_db(db_path, Access::read, [&](Db& db) {
        return query_rows(db, "SELECT * FROM evidence WHERE md5 = ? OR sha256 = ? OR phash = ? ORDER BY id", hash, hash,
                          hash);
    });
}

}  // namespace quill
