// The image variant of the metadata record: EXIF fields with explanations,
// camera, dates, GPS position and stripping indicators.
#pragma once

#include <filesystem>

#include "app/settings.h"
#include "ingest/records.h"

namespace quill {

// Never throws: a failure leaves its message under "error".
Json extract_image_metadata(const std::filesystem::path& file_path, const Capabilities& capabilities);

}  // namespace quill
