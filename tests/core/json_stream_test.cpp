// The streamed JSON text: the same bytes as json_text of the whole value,
// however it is cut into pieces.
#include "core/json_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quill {
namespace {

// Values whose text takes care: reals, large and negative numbers, escapes,
// non-ASCII text and bytes that are not UTF-8.
Json awkward_elements() {
    // The first element is the plain one and also serves alone as the one-element array. The last
    // three are not objects, so the stream cannot count on one shape of element.
    return Json::array({
        Json{{"id", 1}, {"name", "plain.jpg"}, {"lat", 51.5}, {"none", nullptr}},
        Json{{"id", 2}, {"name", "Zo\xc3\xab \xe5\x86\x99\xe7\x9c\x9f.jpg"}, {"lat", 0.1}, {"none", nullptr}},
        Json{{"id", 3}, {"name", "bad\xff\xfe.jpg"}, {"lat", -0.0}, {"none", 1e300}},
        Json{{"id", -9223372036854775807LL}, {"name", "q\"b\\s\n\t\x01"}, {"lat", 1e-7}, {"none", ""}},
        Json::array({1.25, nullptr, true}),
        nullptr,
        "text",
    });
}

std::string pieces_of(JsonArrayStream& stream, std::size_t wanted) {
    std::string text;
    std::string piece;
    // Text left in the piece when append_next answers false is not added, so a stream that hands
    // out its last text together with false fails the comparison.
    while (stream.append_next(piece, wanted)) {
        text += piece;
        piece.clear();
    }
    return text;
}

TEST(JsonStream, ArraysReadInAnyPiecesAreTheTextOfTheWholeArray) {
    const Json elements = awkward_elements();
    // From one byte at a time up to a size larger than the whole text, which then fits in one
    // piece.
    for (std::size_t wanted : {std::size_t{1}, std::size_t{7}, std::size_t{60}, std::size_t{65536}}) {
        // No element, one and several: the cases without a comma, and the one with commas between
        // elements.
        for (const Json& array : {Json::array(), Json::array({elements[0]}), elements}) {
            JsonArrayStream stream = streamed_array(held_elements(array));
            EXPECT_EQ(pieces_of(stream, wanted), json_text(array)) << "pieces of " << wanted << ", " << array.size();
            std::string after;
            // A finished stream goes on answering false and adds nothing.
            EXPECT_FALSE(stream.append_next(after, wanted));
            EXPECT_TRUE(after.empty());
        }
    }
}

TEST(JsonStream, AStreamedMemberIsWrittenInItsPlace) {
    const Json elements = awkward_elements();
    // The streamed member stands first, in the middle and last, and once after another member that
    // holds an empty array of its own.
    const Json wholes[] = {
        Json{{"items", elements}, {"total", 7}, {"page", 1}, {"per_page", -1}},
        Json{{"first", "a\xff"}, {"items", Json::array()}, {"last", 2.5}},
        Json{{"before", Json{{"nested", Json::array()}}}, {"items", elements}},
        // Texts a client could write that look like what marks the member's place.
        Json{{"notes", "\x01streamed 0\x01"}, {"\x01streamed 1\x01", "x\"\x01streamed 2\x01"}, {"items", elements}},
    };
    for (const Json& whole : wholes) {
        // The source holds the same elements as the member in the whole value, so the plain text
        // of that value is what the stream must give.
        JsonArrayStream stream = streamed_member(whole, "items", held_elements(whole["items"]));
        EXPECT_EQ(whole_text(stream), json_text(whole)) << json_text(whole);
    }
}

TEST(JsonStream, ASourceThatFailsEndsTheStream) {
    int given = 0;
    JsonArrayStream stream = streamed_array([&]() -> std::optional<Json> {
        // Gives 0, 1 and 2, then throws on the fourth call.
        if (given == 3) throw std::runtime_error("The disk went away.");
        return Json(given++);
    });
    std::string text;
    EXPECT_THROW(whole_text(stream), std::runtime_error);
    // Asking the source again would throw again, so a plain false shows that the stream has ended
    // for good.
    EXPECT_FALSE(stream.append_next(text, 100));
    EXPECT_EQ(given, 3);
}

TEST(JsonStream, AFirstReadSourceReadsItsFirstElementAtOnce) {
    int calls = 0;
    NextElement counted = with_first_read([&]() -> std::optional<Json> {
        ++calls;
        if (calls > 2) return std::nullopt;
        return Json(calls);
    });
    EXPECT_EQ(calls, 1);
    JsonArrayStream stream = streamed_array(std::move(counted));
    EXPECT_EQ(whole_text(stream), "[1,2]");
    // Two elements and the end make three calls: the element read ahead is handed on, not read
    // twice.
    EXPECT_EQ(calls, 3);

    int empty_calls = 0;
    NextElement empty = with_first_read([&]() -> std::optional<Json> {
        ++empty_calls;
        return std::nullopt;
    });
    EXPECT_EQ(empty(), std::nullopt);
    EXPECT_EQ(empty(), std::nullopt);
    // The end that was read ahead is remembered, so two requests cost one call.
    EXPECT_EQ(empty_calls, 1);

    // The error comes out of with_first_read itself, before any stream exists.
    EXPECT_THROW(with_first_read([]() -> std::optional<Json> { throw std::runtime_error("Gone."); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace quill
