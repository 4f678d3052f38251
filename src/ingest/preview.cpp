#include "ingest/preview.h"

namespace quill {

std::optional<std::filesystem::path> generate_preview(const Settings&, const std::filesystem::path&, std::int64_t) {
    return std::nullopt;
}

}  // namespace quill
