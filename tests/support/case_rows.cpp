/*
 * Runs small pieces of SQL against the database at settings.db_path, each inside one get_db
 * callback, with write access for changes and read access for queries. Inserts go through
 * plant_row, which builds its statement from the keys of a JSON object. Table names, column names
 * and whole statements enter the SQL as given; only inserted values are bound.
 */
#include "support/case_rows.h"

#include "store/db.h"

namespace quill::testing {

std::int64_t plant_row(const Settings& settings, const std::string& table, const Json& columns) {
    std::string names;
    std::string places;
    for (const auto& [name, value] : columns.items()) {
        names += (names.empty() ? "" : ", ") + name;
        places += places.empty() ? "?" : ", ?";
    }
    // SQLite rejects an empty column list, hence DEFAULT VALUES. Keys a and b give "(a, b) VALUES
    // (?, ?)".
    const std::string sql = names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                          : "INSERT INTO " + table + " (" + names + ") VALUES (" + places + ")";
    return get_db(settings.db_path, Access::write, [&](Db& db) {
        SQLite::Statement statement(db, sql);
        int index = 1;
        // Parameters count from 1, in the order that built the names.
        for (const auto& [name, value] : columns.items()) bind_value(statement, index++, value);
        statement.exec();
        return static_cast<std::int64_t>(db.getLastInsertRowid());
    });
}

std::int64_t plant_evidence(const Settings& settings, Json columns) {
    if (!columns.contains("file_path")) columns["file_path"] = "planted.jpg";
    if (!columns.contains("file_name")) columns["file_name"] = "planted.jpg";
    return plant_row(settings, "evidence", columns);
}

std::int64_t count_of(const Settings& settings, const std::string& sql) {
    return get_db(settings.db_path, Access::read, [&](Db& db) { return query_integer(db, sql.c_str()); });
}

Json rows_of(const Settings& settings, const std::string& sql) {
    return get_db(settings.db_path, Access::read, [&](Db& db) { return query_rows(db, sql.c_str()); });
}

void change_rows(const Settings& settings, const std::string& sql) {
    get_db(settings.db_path, Access::write, [&](Db& db) { db.exec(sql); });
}

}  // namespace quill::testing
