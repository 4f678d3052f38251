#include "ingest/thumbnail.h"

namespace quill {

bool generate_video_thumbnail(const std::filesystem::path&, const std::filesystem::path&) { return false; }

}  // namespace quill
