#include "ingest/frames.h"

namespace quill {

Json extract_frames(const Settings&, const std::filesystem::path&, std::int64_t, int) { return Json::array(); }

}  // namespace quill
