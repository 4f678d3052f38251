// JSON text written while its values are read, for replies too large to hold
// whole (every row of a large case): an opening text, an array whose elements
// come one at a time from a source, and a closing text. Every element and the
// text around the array are written by json_text, the writer of every other
// reply, so the streamed text is byte for byte what json_text gives for the
// whole value. Holds one element and the piece being written, never the
// whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace quill {

// The next element of the array; none once the array has ended. It may throw.
using NextElement = std::function<std::optional<Json>()>;

class JsonArrayStream {
public:
    // The text is opening, then the array, then closing.
    JsonArrayStream(std::string opening, NextElement next, std::string closing);

    // Appends the text that follows to `text` until `text` holds at least
    // `wanted` bytes or the text ends; false, with nothing appended, once
    // all of it has been given. A failing source throws, and the stream
    // gives nothing more.
    bool append_next(std::string& text, std::size_t wanted);

private:
    enum class Stage { opening, elements, closing, ended };
    std::string opening_;
    NextElement next_;
    std::string closing_;
    Stage stage_ = Stage::opening;
    bool first_ = true;
};

// The array of a whole value whose member `member` (a top-level member of an
// object) is to be streamed: the value is written by json_text with an empty
// array in the member's place, and the text on either side of it becomes the
// stream's opening and closing, whatever texts the other members hold.
JsonArrayStream streamed_member(Json whole, const char* member, NextElement next);

// A bare array: "[", the elements, "]".
JsonArrayStream streamed_array(NextElement next);

// A source whose first element is read at once, so that a source that fails
// does so before a reply has begun, and then given first.
NextElement with_first_read(NextElement next);

// The elements of an array already held, one at a time.
NextElement held_elements(Json array);

// The whole text of a stream at once.
std::string whole_text(JsonArrayStream& stream);

}  // namespace quill
