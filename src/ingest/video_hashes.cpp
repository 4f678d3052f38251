#include "ingest/perceptual_hash.h"

namespace quill {

void add_video_hashes(Json&, const std::filesystem::path&, const Capabilities&) {}

}  // namespace quill
