/*
 * Checks how a path is matched against a route pattern, which yields a number or the rest of the
 * path, and how a request body is parsed into a JSON object. Both are called directly, without a
 * server.
 */
#include "app/router.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// An <int:> segment takes digits only, to the end of the path, and a <path:> segment needs a rest
// that is not empty and does not begin with a slash. A number too large for 64 bits still matches
// but gives -1.
TEST(Router, MatchesPatterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        std::int64_t id;
        const char* rest;
    };
    const Case cases[] = {
        {"/", "/", true, 0, ""},
        {"/", "/index.html", false, 0, ""},
        {"/api/info", "/api/info", true, 0, ""},
        {"/api/info", "/api/info/", false, 0, ""},
        {"/api/evidence/<int:eid>", "/api/evidence/42", true, 42, ""},
        {"/api/evidence/<int:eid>", "/api/evidence/007", true, 7, ""},
        {"/api/evidence/<int:eid>", "/api/evidence/4x", false, 0, ""},
        {"/api/evidence/<int:eid>", "/api/evidence/-4", false, 0, ""},
        {"/api/evidence/<int:eid>", "/api/evidence/", false, 0, ""},
        {"/api/evidence/<int:eid>", "/api/evidence/1/2", false, 0, ""},
        {"/api/evidence/<int:eid>", "/api/evidence/99999999999999999999999", true, -1, ""},
        {"/frames/<path:fn>", "/frames/3/frame_0001.jpg", true, 0, "3/frame_0001.jpg"},
        {"/frames/<path:fn>", "/frames/", false, 0, ""},
        {"/frames/<path:fn>", "/frames//etc/passwd", false, 0, ""},
        {"/frames/<path:fn>", "/framesx/a", false, 0, ""},
    };
    for (const Case& c : cases) {
        std::int64_t id = 0;
        std::string rest;
        EXPECT_EQ(match_route(c.pattern, c.path, &id, &rest), c.matches) << c.pattern << " " << c.path;
        // The outputs are compared for matches only; what a failed match leaves in them is not
        // fixed here.
        if (c.matches) {
            EXPECT_EQ(id, c.id) << c.path;
            EXPECT_EQ(rest, c.rest) << c.path;
        }
    }
}

// Valid JSON of another kind, such as "3" or "null", is refused with the same ClientError as text
// that does not parse.
TEST(Router, JsonBodiesMustBeObjects) {
    EXPECT_EQ(parse_json_object(R"({"a":1})")["a"], 1);
    for (const char* body : {"", "not json", "[1,2]", "3", "null", "\"text\""}) {
        EXPECT_THROW(parse_json_object(body), ClientError) << body;
    }
}

}  // namespace
}  // namespace quill
