/*
 * Tries the known keys in their listed order and returns the first text that parses, so a
 * malformed or non-string value falls through to the next key.
 */
#include "media/container_position.h"

namespace quill {

std::optional<ContainerPosition> container_position(const Json& metadata) {
    if (!metadata.is_object()) return std::nullopt;
    for (const char* key : kContainerPositionKeys) {
        const auto found = metadata.find(key);
        if (found == metadata.end() || !found->is_string()) continue;
        const std::string& text = found->get_ref<const std::string&>();
        if (const auto position = parse_iso6709(text)) return ContainerPosition{*position, key, text};
    }
    return std::nullopt;
}

}  // namespace quill
