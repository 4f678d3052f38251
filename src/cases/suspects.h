// Suspects and their identifiers: list, create, read, replace and delete.
// Identifiers come in as {"type", "value"} and go out as their rows
// ({"id", "suspect_id", "id_type", "id_value"}). Each operation is one unit
// of work, so a suspect and its identifiers are stored together or not at
// all. Knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/json.h"
#include "core/json_stream.h"

namespace quill {


// Every suspect, newest first, with evidence_count and identifiers.
Json list_suspects(const std::filesystem::path& db_path);

// Stores a suspect from the body's members (missing ones take their
// defaults) and its identifiers; returns the new id. A value a column cannot
// hold throws and stores nothing.
std::int64_t create_suspect(const std::filesystem::path& db_path, const Json& body);

// The suspect with identifiers and its evidence summary, the summary streamed
// (a suspect may be linked to every item of a case) and read in the unit of
// work that read the suspect, which lives as long as the stream; none when no
// suspect has the id.
std::optional<JsonArrayStream> suspect_detail(const std::filesystem::path& db_path, std::int64_t suspect_id);

// Rewrites every descriptive field (missing members take their defaults, never the
// stored value) and the whole identifier list. For an id that names nothing
// the update changes no row, and any identifier breaks its reference (throws).
void replace_suspect(const std::filesystem::path& db_path, std::int64_t suspect_id, const Json& body);

// Unlinks the suspect's evidence and deletes the suspect with its identifiers.
void delete_suspect(const std::filesystem::path& db_path, std::int64_t suspect_id);

}  // namespace quill
