// The evidence row of an ingested file: which column takes which value of the
// hashes and metadata records, in one table, and the insert that writes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace quill {

// Everything a new evidence row is made of.
struct EvidenceInput {
    std::string stored_name;
    std::string client_name;
    std::uint64_t file_size = 0;
    std::string media_type;
    std::string content_type;
    const Json* hashes = nullptr;    // the hashes record
    const Json* metadata = nullptr;  // the metadata record, {} for "other"
    std::optional<std::int64_t> suspect_id;
    std::string tags;
    std::string notes;
    std::string added_at;
};

// The value each column of the insert takes, in column order.
Json evidence_column_values(const EvidenceInput& input);

// Inserts the row in a unit of work of its own and returns its id; throws
// when the insert fails (a suspect that does not exist, among others).
std::int64_t insert_evidence(const std::filesystem::path& db_path, const EvidenceInput& input);

}  // namespace quill
