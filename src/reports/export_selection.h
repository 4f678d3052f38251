// The export selection shared by the CSV, Markdown, HTML and PDF reports: the
// evidence rows to report, oldest first, with their JSON-valued columns
// decoded, and the suspect they belong to. Knows nothing of HTTP; reads in
// one unit of work and never writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace quill {

struct ExportSelection {
    // Row objects of `evidence` in column order, ordered by added_at (equal
    // times by id), metadata_json an object and stripping_indicators an array.
    Json items = Json::array();
    // The suspect's row object, or null for an export of all evidence.
    Json suspect = nullptr;
};

// The selection for the text of the suspect_id argument: all evidence when it
// is missing or empty, else that suspect's evidence and row. An argument that
// is not a whole number, or one that names no suspect, throws
// std::runtime_error with a sentence saying so (a server error, not a client
// error), before anything is written anywhere.
ExportSelection _get_export_data(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id);

}  // namespace quill
