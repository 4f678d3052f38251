/*
 * Looks up the item's row, then decides whether its file can be read: an unknown id ends without a
 * reply, while a non-image or an absent file gets empty readings and an explanatory note.
 * Otherwise the values come from the isolated reader.
 */
#include "ingest/readings.h"

#include <string>

#include "core/layout.h"
#include "ingest/isolated.h"
#include "store/db.h"

namespace quill {

std::optional<Json> evidence_readings(const Settings& settings, std::int64_t evidence_id) {
    // The row is copied out first, so the file is decoded outside the database callback.
    const Json row = get_db(settings.db_path, Access::read, [&](Db& db) {
        return query_row(db, "SELECT file_path, media_type FROM evidence WHERE id = ?", evidence_id);
    });
    if (row.is_null()) return std::nullopt;

    Json reply{{"evidence_id", evidence_id}, {"readings", Json::object()}, {"note", ""}};
    if (row["media_type"] != "image") {
        reply["note"] = "Only a photo's EXIF values are read in words.";
        return reply;
    }
    const auto file = existing_stored_file(settings, row["file_path"]);
    if (!file) {
        reply["note"] = "The file of this item is not in the case (it came with an imported package), so its "
                        "values cannot be read in words.";
        return reply;
    }
    Json readings = isolated_exif_readings(settings, *file);
    reply["readings"] = std::move(readings["readings"]);
    reply["note"] = std::move(readings["note"]);
    return reply;
}

}  // namespace quill
