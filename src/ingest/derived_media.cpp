/*
 * Answers each request for derived media with nothing made: false, an empty array or no path,
 * whatever the arguments, and touches no file.
 */
#include "ingest/derived_media.h"

namespace quill {

bool generate_thumbnail(const Settings&, const std::filesystem::path&, std::int64_t, const std::string&) {
    return false;
}

Json extract_frames(const Settings&, const std::filesystem::path&, std::int64_t, int) { return Json::array(); }

std::optional<std::filesystem::path> generate_preview(const Settings&, const std::filesystem::path&, std::int64_t) {
    return std::nullopt;
}

}  // namespace quill
