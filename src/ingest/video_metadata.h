// The video variant of the metadata record: container metadata, stream
// properties and stripping indicators.
#pragma once

#include <filesystem>

#include "app/settings.h"
#include "ingest/records.h"

namespace quill {

// Never throws; a stage that fails keeps what it had set.
Json extract_video_metadata(const std::filesystem::path& file_path, const Capabilities& capabilities);

}  // namespace quill
