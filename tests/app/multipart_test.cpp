// The streaming form reader, fed whole bodies and the same bodies cut into
// pieces of every awkward size.
#include "app/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill {
namespace {

// The two vectors grow in step: contents[i] holds the bytes of the part announced by headers[i]. A
// part that brings no data still has its empty string.
struct Seen {
    std::vector<PartHeader> headers;
    std::vector<std::string> contents;
};

// Feeds `body` in pieces of `piece` bytes; the outcome of the last feed.
bool read_form(const std::string& body, std::size_t piece, Seen* seen, bool* complete) {
    MultipartReader reader(
        "XyZ123",
        [seen](const PartHeader& header) {
            seen->headers.push_back(header);
            // Opens the slot that the data callback appends to. It relies on the reader announcing
            // a part before giving its bytes, since back() on an empty vector is undefined.
            seen->contents.emplace_back();
            return true;
        },
        [seen](const char* data, std::size_t length) {
            // Appends, because the content of one part may arrive over several calls, as it must
            // when the body is fed byte by byte.
            seen->contents.back().append(data, length);
            return true;
        });
    bool fed = true;
    // Stops at the first refused piece, so `fed` is the answer to the last feed made. The last
    // piece may be shorter than the rest, an empty body feeds nothing and counts as accepted, and
    // `piece` must not be zero or the loop would not advance.
    for (std::size_t at = 0; at < body.size() && fed; at += piece)
        fed = reader.feed(body.data() + at, std::min(piece, body.size() - at));
    *complete = reader.complete();
    return fed;
}

TEST(Multipart, ReadsPartsWhateverThePiecesAreCutInto) {
    // Content that looks like the start of a delimiter must stay content.
    const std::string tricky = "a\r\n--XyZ12b\r\n-\r\n--XyZ12\r\n\r\n--";
    // The three parts differ in their headers: a quoted file name with escaped quotes beside a
    // lower-case header name, an unquoted name, and no headers at all. The epilogue after the
    // closing boundary must not reach any part.
    const std::string body =
        "--XyZ123\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"say \\\"cheese\\\".jpg\"\r\n"
        "content-type: image/jpeg\r\n"
        "\r\n" +
        tricky +
        "\r\n--XyZ123\r\n"
        "Content-Disposition: form-data; name=tags\r\n"
        "\r\n"
        "one,two"
        "\r\n--XyZ123\r\n"
        "\r\n"
        "no headers"
        "\r\n--XyZ123--\r\nepilogue";
    // Pieces of one byte put a cut inside each boundary and line end, while body.size() hands over
    // everything in a single feed.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{13}, body.size()}) {
        Seen seen;
        bool complete = false;
        ASSERT_TRUE(read_form(body, piece, &seen, &complete)) << piece;
        EXPECT_TRUE(complete) << piece;
        ASSERT_EQ(seen.headers.size(), 3u) << piece;
        EXPECT_EQ(seen.headers[0].name, "file");
        EXPECT_EQ(seen.headers[0].filename, "say \"cheese\".jpg");
        EXPECT_EQ(seen.headers[0].content_type, "image/jpeg");
        EXPECT_EQ(seen.contents[0], tricky) << piece;
        EXPECT_EQ(seen.headers[1].name, "tags");
        EXPECT_EQ(seen.headers[1].filename, "");
        EXPECT_EQ(seen.contents[1], "one,two");
        EXPECT_EQ(seen.headers[2].name, "");
        EXPECT_EQ(seen.contents[2], "no headers");
    }
}

// Being cut off is not an error: the feeds succeed and only `complete` stays false. Bytes that no
// later piece could mend, such as "xx" straight after the boundary, make the feed itself fail.
TEST(Multipart, IncompleteAndMalformedBodies) {
    struct Case {
        const char* what;
        std::string body;
        bool fed;
        bool complete;
        // Counts the announced headers. A body that ends inside a header line gives 0, one that
        // ends inside the content gives 1.
        std::size_t parts;
    };
    const Case cases[] = {
        {"empty form", "--XyZ123--\r\n", true, true, 0},
        {"preamble before the first boundary", "junk\r\n--XyZ123\r\n\r\nx\r\n--XyZ123--", true, true, 1},
        {"cut off in a part", "--XyZ123\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc", true, false, 1},
        {"cut off in the headers", "--XyZ123\r\nContent-Disposition: form-da", true, false, 0},
        {"no boundary at all", "just some bytes", true, false, 0},
        {"garbage after a boundary", "--XyZ123xx\r\n\r\n", false, false, 0},
        {"endless headers", "--XyZ123\r\nX: " + std::string(70000, 'a'), false, false, 0},
    };
    for (const Case& c : cases) {
        Seen seen;
        bool complete = false;
        // The delimiter "--XyZ123" has 8 bytes, so with pieces of 5 it is split between feeds
        // wherever it stands.
        EXPECT_EQ(read_form(c.body, 5, &seen, &complete), c.fed) << c.what;
        EXPECT_EQ(complete, c.complete) << c.what;
        EXPECT_EQ(seen.headers.size(), c.parts) << c.what;
    }
}

TEST(Multipart, ACallbackThatSaysStopEndsTheReading) {
    MultipartReader reader(
        "b", [](const PartHeader&) { return true; }, [](const char*, std::size_t) { return false; });
    const std::string body = "--b\r\n\r\n" + std::string(100, 'x') + "\r\n--b--";
    EXPECT_FALSE(reader.feed(body.data(), body.size()));
    EXPECT_TRUE(reader.failed());
    // The failure lasts: bytes offered after it are refused as well.
    EXPECT_FALSE(reader.feed("more", 4));
}

// The type and the parameter name are matched in any case, quotes are taken off and may enclose
// blanks and colons, and a trailing blank is dropped. An empty boundary counts as none, and so
// does one on a type other than form-data.
TEST(Multipart, BoundaryOfTheContentType) {
    struct Case {
        const char* content_type;
        std::optional<std::string> boundary;
    };
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=x-1 ", "x-1"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

}  // namespace
}  // namespace quill
