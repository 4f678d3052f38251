/*
 * Keeps suspects and their identifiers in SQLite: every operation passes a path to the store and
 * does its queries inside one read or write unit. One table of field names and defaults drives
 * both the insert and the update, so its order must match the placeholders in both statements.
 * Identifiers are written by a helper that runs inside the caller's write unit, after the
 * suspect's row exists. Reading one suspect is the exception to the callback style, because its
 * unit of work moves into the evidence cursor and outlives the function.
 */
#include "cases/suspects.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// The descriptive fields a body may carry, each with what a missing member stores.
constexpr std::array<std::pair<const char*, const char*>, 6> kDescriptiveFields{{
    {"name", ""},
    {"aliases", ""},
    {"platform", ""},
    {"notes", ""},
    {"threat_level", "unknown"},
    {"status", "active"},
}};

// A present member is stored as given, null included (which `name` refuses).
Json member_or_default(const Json& body, const char* member, const char* fallback) {
    // The default replaces a missing member only. A body with "status": null gives null here, not
    // "active".
    auto found = body.find(member);
    return found == body.end() ? Json(fallback) : *found;
}

// A missing list adds no rows, while a null one is refused because null is not an array. The
// exception leaves through the caller's write callback, so it must not be caught on the way.
void insert_identifiers(Db& db, std::int64_t suspect_id, const Json& body) {
    auto found = body.find("identifiers");
    if (found == body.end()) return;
    if (!found->is_array()) throw std::invalid_argument("The member identifiers must be a list of objects.");
    SQLite::Statement insert(db, "INSERT INTO suspect_identifiers (suspect_id, id_type, id_value) VALUES (?, ?, ?)");
    for (const Json& identifier : *found) {
        if (!identifier.is_object()) throw std::invalid_argument("Each identifier must be an object.");
        bind_value(insert, 1, suspect_id);
        bind_value(insert, 2, member_or_default(identifier, "type", ""));
        bind_value(insert, 3, member_or_default(identifier, "value", ""));
        insert.exec();
        // SQLite refuses new bindings on a statement that has been stepped until it is reset. Old
        // bindings survive the reset, which does no harm as all three are bound again each round.
        insert.reset();
    }
}

Json identifiers_of(Db& db, std::int64_t suspect_id) {
    return query_rows(db, "SELECT * FROM suspect_identifiers WHERE suspect_id = ? ORDER BY id", suspect_id);
}

}  // namespace

Json list_suspects(const std::filesystem::path& db_path) {
    return get_db(db_path, Access::read, [&](Db& db) {
        // The left join keeps suspects without evidence. COUNT(e.id) skips the null id of their
        // joined row, so they show 0; COUNT(*) would show 1.
        Json suspects = query_rows(db,
                                   "SELECT s.*, COUNT(e.id) AS evidence_count FROM suspects s "
                                   "LEFT JOIN evidence e ON e.suspect_id = s.id "
                                   "GROUP BY s.id ORDER BY s.created_at DESC, s.id DESC");
        for (Json& suspect : suspects) {
            suspect["identifiers"] = identifiers_of(db, suspect["id"].get<std::int64_t>());
        }
        return suspects;
    });
}

std::int64_t create_suspect(const std::filesystem::path& db_path, const Json& body) {
    // Taken once, so created_at and updated_at of a new suspect are equal.
    const std::string now = timestamp_now();
    return get_db(db_path, Access::write, [&](Db& db) {
        SQLite::Statement insert(db,
                                 "INSERT INTO suspects (name, aliases, platform, notes, threat_level, status, "
                                 "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        int index = 1;
        for (const auto& [member, fallback] : kDescriptiveFields) {
            bind_value(insert, index++, member_or_default(body, member, fallback));
        }
        bind_value(insert, index++, now);
        bind_value(insert, index, now);
        insert.exec();
        // Must be read before the identifiers go in: each of their inserts changes the
        // connection's last row id.
        const std::int64_t suspect_id = db.getLastInsertRowid();
        insert_identifiers(db, suspect_id, body);
        return suspect_id;
    });
}

std::optional<JsonArrayStream> suspect_detail(const std::filesystem::path& db_path, std::int64_t suspect_id) {
    // Held on the heap because ownership passes to the cursor below, which still reads from this
    // connection after the function has returned.
    auto unit = std::make_unique<ReadUnit>(db_path);
    Json suspect = query_row(unit->db, "SELECT * FROM suspects WHERE id = ?", suspect_id);
    if (suspect.is_null()) return std::nullopt;
    // Has to run before the unit is moved into the cursor; after that, the local pointer is null.
    suspect["identifiers"] = identifiers_of(unit->db, suspect_id);
    suspect["evidence"] = Json::array();
    auto evidence = std::make_unique<RowCursor>(std::move(unit),
                                                "SELECT id, file_name, media_type, added_at, has_gps, "
                                                "stripping_detected, duration FROM evidence WHERE suspect_id = ? "
                                                "ORDER BY added_at DESC, id DESC",
                                                suspect_id);
    return streamed_member(std::move(suspect), "evidence", cursor_rows(std::move(evidence)));
}

void replace_suspect(const std::filesystem::path& db_path, std::int64_t suspect_id, const Json& body) {
    const std::string now = timestamp_now();
    get_db(db_path, Access::write, [&](Db& db) {
        SQLite::Statement update(db,
                                 "UPDATE suspects SET name = ?, aliases = ?, platform = ?, notes = ?, "
                                 "threat_level = ?, status = ?, updated_at = ? WHERE id = ?");
        int index = 1;
        for (const auto& [member, fallback] : kDescriptiveFields) {
            bind_value(update, index++, member_or_default(body, member, fallback));
        }
        bind_value(update, index++, now);
        // The id is the eighth placeholder, after six fields and updated_at. created_at is absent
        // from the statement and so keeps its value.
        bind_value(update, index, suspect_id);
        update.exec();
        // The old list goes before the new one is stored, so kept identifiers get new rows too,
        // and a body without the member leaves the suspect with none.
        execute(db, "DELETE FROM suspect_identifiers WHERE suspect_id = ?", suspect_id);
        insert_identifiers(db, suspect_id, body);
    });
}

void delete_suspect(const std::filesystem::path& db_path, std::int64_t suspect_id) {
    get_db(db_path, Access::write, [&](Db& db) {
        // Evidence outlives its suspect: the rows stay, with a null link instead of an id that no
        // longer exists.
        execute(db, "UPDATE evidence SET suspect_id = NULL WHERE suspect_id = ?", suspect_id);
        execute(db, "DELETE FROM suspects WHERE id = ?", suspect_id);
    });
}

}  // namespace quill
