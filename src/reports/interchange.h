// The interchange document: the JSON package in which one installation hands
// its evidence records to another. Owns the document's text form, the JSON
// export (selection, document and file) and the import (reading, suspect
// mapping, duplicate skipping by SHA-256, the rows it stores). Only records
// travel; no stored file is read or written besides the export file itself.
// Knows nothing of HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"
#include "reports/export_selection.h"

namespace quill {

inline constexpr std::string_view kInterchangeTool = "Quillhaven v3.1";

// The document's text: two spaces of indentation per level, every member and
// element on a line of its own, "[]" and "{}" for empty containers, ": "
// after keys, printable ASCII only (short escapes, lower-case \u escapes and
// surrogate pairs), shortest round-trip reals, NaN, Infinity and -Infinity
// for reals that are not finite, and no line end after the last line. Bytes
// of a text that are not UTF-8 are written as U+FFFD.
std::string interchange_text(const Json& value);

// Reads JSON text as the import does: UTF-8 only, no byte-order mark, one
// value and nothing after it, NaN, Infinity and -Infinity accepted as reals.
// None when the bytes are not such a text (or nest deeper than any document).
std::optional<Json> parse_interchange_text(std::string_view bytes);

// The document of every evidence row (suspect null) or of the evidence of one
// suspect together with that suspect's row, items in ascending id order with
// their metadata_json and stripping_indicators decoded. Throws when the
// suspect id names no suspect.
Json interchange_document(const std::filesystem::path& db_path, std::optional<std::int64_t> suspect_id,
                          std::chrono::system_clock::time_point when);

// Writes the document of the rows made at `when`, reading the rows as it
// goes: the same text as interchange_text of the document, never held whole.
void write_interchange(std::ostream& out, const ExportRows& rows, std::chrono::system_clock::time_point when);

// Writes the document made now into the exports folder and returns the file's
// name. Throws, writing nothing, when the suspect id names no suspect.
std::string export_interchange(const Settings& settings, std::optional<std::int64_t> suspect_id);

// The two ways a document is refused before anything is stored.
inline constexpr std::string_view kInvalidJsonFile = "Invalid JSON file";
inline constexpr std::string_view kNotAnExport = "Not a Quillhaven export (no evidence key)";

enum class ImportOutcome { imported, invalid_json, not_an_export };

struct ImportCounts {
    ImportOutcome outcome = ImportOutcome::imported;
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    std::int64_t total = 0;
};

// "Imported {imported} items, skipped {skipped} duplicates".
std::string import_message(const ImportCounts& counts);

// Adds the document's items to the case. The suspect mapping and then every
// item are units of work of their own, committed one after another: an item
// that cannot be stored throws, and what was stored before it stays. `when`
// is the import time of every row made.
ImportCounts import_interchange(const std::filesystem::path& db_path, std::string_view document_bytes,
                                std::chrono::system_clock::time_point when);

}  // namespace quill
