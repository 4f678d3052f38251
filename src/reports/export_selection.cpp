#include "reports/export_selection.h"

#include <cstdint>
#include <stdexcept>

#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// Text that is not JSON stays text; the writers treat it as having no
// members or elements.
void decode_item(Json& item) {
    item["metadata_json"] = decode_json_column(item["metadata_json"], Json::object());
    item["stripping_indicators"] = decode_json_column(item["stripping_indicators"], Json::array());
}

}  // namespace

ExportSelection _get_export_data(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id) {
    std::optional<std::int64_t> wanted;
    if (suspect_id && !suspect_id->empty()) {
        bool out_of_range = false;
        wanted = parse_whole_number(*suspect_id, &out_of_range);
        // A number too large for any id names no suspect; anything else that
        // does not parse is not a number at all.
        if (out_of_range) throw std::runtime_error("No suspect has the id " + *suspect_id + ".");
        if (!wanted) throw std::runtime_error("The suspect id \"" + *suspect_id + "\" is not a whole number.");
    }

    ExportSelection selection;
    get_db(db_path, Access::read, [&](Db& db) {
        if (!wanted) {
            selection.items = query_rows(db, "SELECT * FROM evidence ORDER BY added_at, id");
            return;
        }
        selection.suspect = query_row(db, "SELECT * FROM suspects WHERE id = ?", *wanted);
        if (selection.suspect.is_null())
            throw std::runtime_error("No suspect has the id " + format_whole_number(*wanted) + ".");
        selection.items = query_rows(db, "SELECT * FROM evidence WHERE suspect_id = ? ORDER BY added_at, id", *wanted);
    });
    for (Json& item : selection.items) decode_item(item);
    return selection;
}

}  // namespace quill
