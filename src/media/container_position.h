// The position a video's container carries, as stored in its metadata map:
// QuickTime's "com.apple.quicktime.location.ISO6709" key, or the "location"
// tag that MP4 and 3GP files keep in their user data (also under a language,
// "location-eng"). Both hold ISO 6709 text.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "util/iso6709.h"

namespace quill {

struct ContainerPosition {
    Iso6709Position position;
    std::string tag;   // the key it was read from
    std::string text;  // the text as the file gives it
};

// The container keys that may carry a position, most specific first.
inline constexpr const char* kContainerPositionKeys[] = {
    "com.apple.quicktime.location.ISO6709",
    "location",
    "location-eng",
};

// The first of those keys of the stored metadata map whose text is a valid
// ISO 6709 position. A map that is not an object, or that holds none, gives
// nothing.
std::optional<ContainerPosition> container_position(const Json& metadata);

}  // namespace quill
