#include "ingest/image_metadata.h"

namespace quill {

Json extract_image_metadata(const std::filesystem::path&, const Capabilities&) { return image_metadata_record(); }

}  // namespace quill
