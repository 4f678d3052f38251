// An item's camera values in words, for the detail view: read from its
// stored file on demand (in a worker, like every decoder of an upload) and
// never stored, so the evidence row stays exactly as ingest wrote it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

// {"evidence_id", "readings": {key: text}, "note"}: the readings of a photo
// keyed like its stored metadata map (see read_exif_readings). A video, or an
// item whose stored file is not in the case (one that came with an imported
// package), has no readings; "note" then says why in a sentence, as it does
// when the file's metadata cannot be read. None when no item has the id.
std::optional<Json> evidence_readings(const Settings& settings, std::int64_t evidence_id);

}  // namespace quill
