/*
 * Reads the evidence rows behind the exports and reports. read_export_rows opens one read unit of
 * work and offers the rows as a statement that can be run repeatedly; _get_export_data wraps it
 * and turns each row into a JSON object. Both hand their selection to a callback, and the
 * selection is usable only until that callback returns, because its functions refer to the open
 * database and to local objects.
 */
#include "reports/export_selection.h"

#include <cstdint>
#include <stdexcept>

#include "util/text_forms.h"

namespace quill {

namespace {

// Both orders end in id, so rows with equal added_at still come in a fixed order. The one-suspect
// forms hold a single placeholder, which the caller must bind.
const char* items_statement(bool one_suspect, SelectionOrder order) {
    if (order == SelectionOrder::by_id) {
        return one_suspect ? "SELECT * FROM evidence WHERE suspect_id = ? ORDER BY id"
                           : "SELECT * FROM evidence ORDER BY id";
    }
    return one_suspect ? "SELECT * FROM evidence WHERE suspect_id = ? ORDER BY added_at, id"
                       : "SELECT * FROM evidence ORDER BY added_at, id";
}

// Most items carry no indicator at all.
Json decode_indicators(const Json& stored) {
    // A shortcut for the stored text of an empty list, which gives the same empty array without
    // running the JSON decoder.
    if (stored.is_string() && stored.get_ref<const std::string&>() == "[]") return Json::array();
    return decode_json_column(stored, Json::array());
}

}  // namespace

void read_export_rows(const std::filesystem::path& db_path, std::optional<std::int64_t> suspect_id,
                      SelectionOrder order, const std::function<void(const ExportRows&)>& use) {
    get_db(db_path, Access::read, [&](Db& db) {
        ExportRows selection;
        if (suspect_id) {
            selection.suspect = query_row(db, "SELECT * FROM suspects WHERE id = ?", *suspect_id);
            // The check comes before use is called, so an unknown suspect stops an export before
            // its file is begun.
            if (selection.suspect.is_null())
                throw std::runtime_error("No suspect has the id " + format_whole_number(*suspect_id) + ".");
            selection.count = query_integer(db, "SELECT COUNT(*) FROM evidence WHERE suspect_id = ?", *suspect_id);
        } else {
            selection.count = query_integer(db, "SELECT COUNT(*) FROM evidence");
        }
        selection.for_each_row = [&](const StatementVisitor& visit) {
            // A new statement for each call starts again at the first row, which lets a writer
            // pass over the selection more than once.
            SQLite::Statement statement(db, items_statement(suspect_id.has_value(), order));
            if (suspect_id) bind_all(statement, *suspect_id);
            while (statement.executeStep()) visit(statement);
        };
        use(selection);
    });
}

std::optional<std::int64_t> selected_suspect_id(const std::optional<std::string>& suspect_id) {
    if (!suspect_id || suspect_id->empty()) return std::nullopt;
    bool out_of_range = false;
    const std::optional<std::int64_t> wanted = parse_whole_number(*suspect_id, &out_of_range);
    // A number too large for any id names no suspect; anything else that
    // does not parse is not a number at all.
    if (out_of_range) throw std::runtime_error("No suspect has the id " + *suspect_id + ".");
    if (!wanted) throw std::runtime_error("The suspect id \"" + *suspect_id + "\" is not a whole number.");
    return wanted;
}

void _get_export_data(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id,
                      const std::function<void(const ExportSelection&)>& use) {
    const std::optional<std::int64_t> wanted = selected_suspect_id(suspect_id);
    read_export_rows(db_path, wanted, SelectionOrder::by_added, [&](const ExportRows& rows) {
        ExportSelection selection;
        selection.suspect = rows.suspect;
        selection.count = rows.count;
        // rows is captured by reference and lives only as long as the enclosing callback, so this
        // function must not be kept beyond it.
        selection.for_each_item = [&rows](const RowVisitor& visit) {
            // One object serves every row: its members keep their names and
            // take each row's values in place.
            Json item = Json::object();
            rows.for_each_row([&](SQLite::Statement& row) {
                const int columns = row.getColumnCount();
                // True for the first row, and again if a visitor moved the whole object away or
                // emptied it. The members are then created by name instead of overwritten.
                const bool fresh = !item.is_object() || item.empty();
                if (fresh) item = Json::object();
                // Walks the members in step with the columns. This relies on the object keeping
                // insertion order and on the visitor leaving its members in place; taking a
                // member's value is fine, since the next row overwrites it.
                auto member = item.begin();
                for (int i = 0; i < columns; ++i) {
                    const std::string_view name = row.getColumnName(i);
                    // Skipped before the member iterator moves, because this column has no member
                    // in the object. Advancing for it would put each later value under the wrong
                    // name.
                    if (name == "metadata_json") continue;
                    Json value = column_value(row.getColumn(i));
                    if (name == "stripping_indicators") value = decode_indicators(value);
                    if (fresh) {
                        item[std::string(name)] = std::move(value);
                    } else {
                        member.value() = std::move(value);
                        ++member;
                    }
                }
                visit(item);
            });
        };
        use(selection);
    });
}

}  // namespace quill
