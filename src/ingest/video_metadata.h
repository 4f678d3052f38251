// The video variant of the metadata record: container metadata read by
// libavformat from the file's headers and, within fixed bounds, its first
// packets; stream properties read through OpenCV; and the stripping
// indicators judged from both. Nothing here ever throws or reports a
// failure: a stage that fails keeps what it had set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "ingest/records.h"

namespace quill {

Json extract_video_metadata(const std::filesystem::path& file_path, const Capabilities& capabilities);

// One keyed container item in the vocabulary of the container stage
// ("duration", "width", "creation_date", ... or a tag's own key).
struct ContainerItem {
    std::string key;
    std::string text;
};

// The container items of a file, read from its headers and then from the
// stream information of its first packets (bounded in bytes and wall-clock
// time), which adds only what the headers leave out; none when libavformat
// recognises no container in it.
std::optional<std::vector<ContainerItem>> read_container_items(const std::filesystem::path& file_path);

// Sets `raw` from the items (a later item of the same key wins), then the
// record members and `fields` that the container keys fill, and the
// container-stage explanation pairs.
void apply_container_items(Json& record, const std::vector<ContainerItem>& items);

// The five stream properties as OpenCV reports them, unconverted.
struct StreamProperties {
    double width = 0;
    double height = 0;
    double fps = 0;
    double frame_count = 0;
    double fourcc = 0;
};

// None when OpenCV cannot open the file.
std::optional<StreamProperties> read_stream_properties(const std::filesystem::path& file_path);

// Sets dimensions, fps, frame_count, duration, the codec when still empty,
// the stream fields and their pairs. Returns false, having set nothing, when
// the FourCC code does not fit in 32 bits.
bool apply_stream_properties(Json& record, const StreamProperties& properties);

// The stripping indicators of a filled record, in order. The path is not consulted.
std::vector<std::string> detect_stripping_video(const Json& metadata, const std::filesystem::path& file_path);

// The four bytes of a FourCC code, least significant first, as text: bytes
// from 0x80 become U+FFFD, NULs at either end are dropped. None when the code
// does not fit in an unsigned 32-bit integer.
std::optional<std::string> fourcc_text(double code);

// The first white-space separated piece of a text read as a decimal integer
// with an optional sign ("1920 pixels" gives 1920).
std::optional<std::int64_t> first_token_integer(std::string_view text);

// Every decimal digit of a text read together as one integer ("48000 Hz"
// gives 48000, "128.0" gives 1280); none without a digit.
std::optional<std::int64_t> digits_only_integer(std::string_view text);

}  // namespace quill
