// The upload pipeline from a received file to its evidence row and derived
// media: store, classify, hash, extract metadata, insert, thumbnail, frames
// and preview. Nothing here knows about HTTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/settings.h"
#include "ingest/received_file.h"

namespace quill {

struct IngestOptions {
    std::optional<std::int64_t> suspect_id;
    std::optional<std::string> tags;   // single uploads only
    std::optional<std::string> notes;  // single uploads only
    bool batch = false;                // stamps with microseconds
};

struct IngestResult {
    std::int64_t id = 0;
    std::string file_name;  // the client's name
    std::string media_type;
    std::uint64_t file_size = 0;
    Json hashes;
    Json metadata;  // the extractor's record, or {} for "other"
};

// Ingests one received file (steps from storing to the preview). Throws when
// storing, the evidence insert or the frame rows fail; what was done before stays.
IngestResult ingest_file(const Settings& settings, ReceivedFile& file, const IngestOptions& options);

// Ingests every file of a batch whose client name is not empty and returns
// their results in form order. The files are analysed side by side, one
// per core, while rows are inserted one unit of work at a time in form order.
// The first failure in form order is thrown once every file before it is
// fully ingested; no file after it keeps a row or a stored file.
std::vector<IngestResult> ingest_batch(const Settings& settings, std::vector<ReceivedFile>& files,
                                       const IngestOptions& options);

}  // namespace quill
