#include "ingest/thumbnail.h"

namespace quill {

bool generate_image_thumbnail(const std::filesystem::path&, const std::filesystem::path&) { return false; }

}  // namespace quill
