// The export selection: the evidence rows an export or report covers (all of
// them, or one suspect's) and that suspect's row. Rows are read as a writer
// asks for them, one at a time inside one unit of work, so that an export of
// any size never holds more than one row in memory. Knows nothing of HTTP;
// reads and never writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/db.h"

namespace quill {

// Receives one row object at a time; it may take the row's members.
using RowVisitor = std::function<void(Json& item)>;

// Receives the statement standing on one row, to read its columns directly.
using StatementVisitor = std::function<void(SQLite::Statement& row)>;

// What a writer sees of its selection.
struct ExportSelection {
    // The suspect's row object, or null for an export of all evidence.
    Json suspect = nullptr;
    // How many items the selection holds.
    std::int64_t count = 0;
    // Calls the visitor for every item in order. Every call reads the rows
    // anew in the same unit of work, so a writer may pass over them twice
    // and meets the same rows both times.
    std::function<void(const RowVisitor&)> for_each_item = [](const RowVisitor&) {};
};

enum class SelectionOrder {
    by_id,     // ascending id, SQLite's natural order of the rows
    by_added,  // oldest first: added_at, equal times by id
};

// The rows of a selection as they stand in the database.
struct ExportRows {
    Json suspect = nullptr;
    std::int64_t count = 0;
    // Runs the selection's statement anew and calls the visitor on each row;
    // the columns are those of `evidence`, in their order.
    std::function<void(const StatementVisitor&)> for_each_row;
};

// Opens one read unit of work for the selection of `suspect_id` (all evidence
// when none), checks that the suspect exists, and hands its rows to `use`. A
// suspect id that names no suspect throws std::runtime_error with a sentence
// saying so before `use` runs.
void read_export_rows(const std::filesystem::path& db_path, std::optional<std::int64_t> suspect_id,
                      SelectionOrder order, const std::function<void(const ExportRows&)>& use);

// The suspect id of the text of the suspect_id argument: none when it is
// missing or empty. An argument that is not a whole number, or one too large
// for any id, throws std::runtime_error with a sentence saying so.
std::optional<std::int64_t> selected_suspect_id(const std::optional<std::string>& suspect_id);

// The reports' selection for the text of the suspect_id argument: all
// evidence when it is missing or empty, else that suspect's, oldest first:
// row objects of `evidence` in column order, stripping_indicators decoded (an
// array; stored text that is not JSON stays text), without metadata_json,
// which no report shows. An
// argument that is not a whole number, or one that names no suspect, throws
// std::runtime_error with a sentence saying so (a server error, not a client
// error) before `use` runs and so before anything is written anywhere.
void _get_export_data(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id,
                      const std::function<void(const ExportSelection&)>& use);

}  // namespace quill
