/*
 * Produces the text of a JSON array piece by piece, pulling an element from its source only when
 * the caller wants more bytes. A stream moves one way through its stages, from opening to ended,
 * and keeps its place between calls. The helpers cut a larger object's text around the streamed
 * member, or adapt a source so that it is read early or served from memory.
 */
#include "core/json_stream.h"

#include <stdexcept>
#include <utility>

namespace quill {

JsonArrayStream::JsonArrayStream(std::string opening, NextElement next, std::string closing)
    : opening_(std::move(opening)), next_(std::move(next)), closing_(std::move(closing)) {}

bool JsonArrayStream::append_next(std::string& text, std::size_t wanted) {
    const std::size_t before = text.size();
    if (stage_ == Stage::opening) {
        text += opening_;
        text += '[';
        stage_ = Stage::elements;
    }
    // `wanted` counts what `text` already held, and the size is tested before an element is read,
    // so a piece may overshoot by one element.
    while (stage_ == Stage::elements && text.size() < wanted) {
        std::optional<Json> element;
        try {
            element = next_();
        } catch (...) {
            // Ending first keeps a later call from asking the failed source again or closing the
            // array as if it were complete.
            stage_ = Stage::ended;
            throw;
        }
        if (!element) {
            stage_ = Stage::closing;
            break;
        }
        if (!first_) text += ',';
        first_ = false;
        text += json_text(*element);
    }
    if (stage_ == Stage::closing) {
        text += ']';
        text += closing_;
        stage_ = Stage::ended;
    }
    return text.size() > before;
}

JsonArrayStream streamed_member(Json whole, const char* member, NextElement next) {
    // A mark takes the member's place, where its text is always found; a
    // mark whose text is found a second time (a client may write anything
    // into a value) gives way to the next one, so that the mark used is found
    // only in its place.
    for (std::size_t attempt = 0;; ++attempt) {
        const Json mark = "\x01streamed " + std::to_string(attempt) + "\x01";
        whole[member] = mark;
        const std::string text = json_text(whole);
        // The search needs the written form, with its quotes and escaped control characters,
        // because that is what stands in `text`.
        const std::string mark_text = json_text(mark);
        const std::size_t at = text.find(mark_text);
        if (at == std::string::npos) throw std::logic_error("The streamed member is not in the written value.");
        if (text.find(mark_text, at + 1) != std::string::npos) continue;
        return JsonArrayStream(text.substr(0, at), std::move(next), text.substr(at + mark_text.size()));
    }
}

JsonArrayStream streamed_array(NextElement next) { return JsonArrayStream("", std::move(next), ""); }

NextElement with_first_read(NextElement next) {
    std::optional<Json> first = next();
    bool ended = !first;
    return [first = std::move(first), next = std::move(next), ended]() mutable -> std::optional<Json> {
        if (first) {
            std::optional<Json> element = std::move(first);
            // Moving out of an optional leaves it engaged; without the reset the emptied first
            // element would be given again.
            first.reset();
            return element;
        }
        if (ended) return std::nullopt;
        std::optional<Json> element = next();
        ended = !element;
        return element;
    };
}

NextElement held_elements(Json array) {
    return [held = std::move(array), at = std::size_t{0}]() mutable -> std::optional<Json> {
        if (at >= held.size()) return std::nullopt;
        return std::move(held[at++]);
    };
}

std::string whole_text(JsonArrayStream& stream) {
    std::string text;
    // The size limit is out of reach, so the first call writes everything and the second returns
    // false.
    while (stream.append_next(text, SIZE_MAX)) {
    }
    return text;
}

}  // namespace quill
