// The upload pipeline from a received file to its evidence row and derived
// media: store, classify, hash, extract metadata, insert, thumbnail, frames
// and preview. Nothing here knows about HTTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "ingest/records.h"
#include "ingest/upload_form.h"

namespace quill {

struct IngestOptions {
    std::optional<std::int64_t> suspect_id;
    std::optional<std::string> tags;   // single uploads only
    std::optional<std::string> notes;  // single uploads only
    bool batch = false;                // stamps with microseconds
};

struct IngestResult {
    std::int64_t id = 0;
    std::string media_type;
    std::uint64_t file_size = 0;
    Json hashes;
    Json metadata;  // the extractor's record, or {} for "other"
};

// Reads the form's suspect_id: absent or empty gives none; any other text
// must be a whole number, or this throws (the request fails, nothing stored).
std::optional<std::int64_t> read_suspect_id(const std::string* text);

// Ingests one received file (steps from storing to the preview). Throws when
// storing, the evidence insert or the frame rows fail; what was done before stays.
IngestResult ingest_file(const Settings& settings, ReceivedFile& file, const IngestOptions& options);

// Ingests every file of a batch whose client name is not empty and returns
// their batch entries in form order. The files are analysed side by side, one
// per core, while rows are inserted one unit of work at a time in form order.
// The first failure in form order is thrown once every file before it is
// fully ingested; no file after it keeps a row or a stored file.
Json ingest_batch(const Settings& settings, std::vector<ReceivedFile>& files, const IngestOptions& options);

// The compact batch entry of one ingested file.
Json batch_entry(const IngestResult& result, const std::string& client_name);

}  // namespace quill
