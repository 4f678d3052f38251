/*
 * Checks the comparison and duplicate replies against evidence rows planted directly with chosen
 * values. A test plants rows, sends the returned ids or a raw body over HTTP, and compares the
 * JSON reply; several also read the comparisons table to see what was logged. Perceptual hashes
 * come from phash_apart, whose argument fixes the bit distance and so the expected similarity.
 * Each test has its own TestApp, so counts and the newest logged row concern that test alone.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

// Status -1 with a null body stands for a request that got no HTTP reply, so a status check fails
// instead of a null result being read.
struct Reply {
    int status;
    Json body;
};

Reply post_compare(const TestApp& app, const std::string& body) {
    auto client = app.client();
    auto result = client.Post("/api/compare", body, "application/json");
    if (!result) return {-1, nullptr};
    return {result->status, TestApp::json_of(result)};
}

Reply compare_ids(const TestApp& app, std::int64_t a, std::int64_t b) {
    return post_compare(app, Json{{"id_a", a}, {"id_b", b}}.dump());
}

Json duplicates(const TestApp& app) {
    auto client = app.client();
    auto result = client.Get("/api/duplicates");
    EXPECT_TRUE(result && result->status == 200);
    return TestApp::json_of(result);
}

// Texts that differ from `base` in the lowest `bits` bits.
std::string phash_apart(int bits) {
    const std::uint64_t base = 0x8f373714acfcf4d0ULL;
    // The masks nest, so phash_apart(a) and phash_apart(b) differ in |a - b| bits. For 10 the mask
    // is 0x3ff and the ending f4d0 becomes f72f; for 0 the base comes back unchanged. 64 is
    // handled apart because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t mask = bits == 64 ? ~0ULL : (std::uint64_t{1} << bits) - 1;
    // Sixteen hex digits and the terminating null; the zero padding keeps the length fixed.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(base ^ mask));
    return text;
}

TEST(Compare, FindingsFollowTheStoredValues) {
    TestApp app;
    struct Case {
        const char* label;
        Json a;
        Json b;
        Json findings;  // same_camera, same_location, same_date, same_codec, same_resolution, hash_match
    };
    // The location cases pin the tolerance from both sides: 0.0005 degrees apart still matches,
    // 0.002 does not. Both items must also be flagged as having GPS, even when their coordinates
    // are equal.
    const Json gps = {{"has_gps", 1}, {"gps_lat", 51.5}, {"gps_lon", -0.12}};
    Json shared = gps;
    shared.update(Json{{"camera_make", "M"},
                       {"camera_model", "N"},
                       {"original_date", "d"},
                       {"codec", "h264"},
                       {"width", 4},
                       {"height", 3},
                       {"sha256", "s"}});
    Json nearby = shared;
    nearby["gps_lat"] = 51.5005;
    nearby["gps_lon"] = -0.1205;
    // Equal values are not enough when they say nothing: two empty makes, two null makes or two
    // widths of 0 give no match.
    const Case cases[] = {
        {"nothing shared", {}, {{"camera_make", "M"}}, {false, false, false, false, false, false}},
        {"all shared", shared, nearby, {true, true, true, true, true, true}},
        {"gps 0.002 apart",
         gps,
         {{"has_gps", 1}, {"gps_lat", 51.502}, {"gps_lon", -0.12}},
         {false, false, false, false, false, false}},
        {"gps on one side only",
         gps,
         {{"has_gps", 0}, {"gps_lat", 51.5}, {"gps_lon", -0.12}},
         {false, false, false, false, false, false}},
        {"null coordinates count as 0",
         {{"has_gps", 1}},
         {{"has_gps", 1}, {"gps_lat", 0.0005}, {"gps_lon", 0.0}},
         {false, true, false, false, false, false}},
        {"empty makes, equal models",
         {{"camera_model", "N"}},
         {{"camera_model", "N"}},
         {false, false, false, false, false, false}},
        {"case matters",
         {{"camera_make", "M"}, {"codec", "H264"}},
         {{"camera_make", "m"}, {"codec", "h264"}},
         {false, false, false, false, false, false}},
        {"widths 0",
         {{"width", 0}, {"height", 5}},
         {{"width", 0}, {"height", 5}},
         {false, false, false, false, false, false}},
        {"unknown makes from an import",
         {{"camera_make", nullptr}},
         {{"camera_make", nullptr}},
         {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        const Reply reply = compare_ids(app, plant_evidence(app.settings(), c.a), plant_evidence(app.settings(), c.b));
        ASSERT_EQ(reply.status, 200) << c.label;
        // Gathered in the order of Case::findings, so one comparison covers all six and a failure
        // prints them together.
        const Json findings = {reply.body["same_camera"], reply.body["same_location"],   reply.body["same_date"],
                               reply.body["same_codec"],  reply.body["same_resolution"], reply.body["hash_match"]};
        EXPECT_EQ(findings, c.findings) << c.label;
        // No case plants a perceptual hash, so the similarity stays 0 even where everything else
        // matches.
        EXPECT_EQ(reply.body["hash_similarity"], 0) << c.label;
        // The reply carries the whole item; a field added to or removed from it changes this
        // number. The metadata stays a string rather than nested JSON.
        EXPECT_EQ(reply.body["a"].size(), 41u);
        EXPECT_TRUE(reply.body["a"]["metadata_json"].is_string());
    }
}

TEST(Compare, SimilarityIsRoundedHalfToEvenInTheReplyAndExactInTheLog) {
    TestApp app;
    struct Case {
        int bits;
        double shown;
        double logged;
    };
    // Similarity is the share of equal bits among 64: 12 differing bits leave 52/64, or 81.25. The
    // two ties fix the rounding together: 81.25 goes down to 81.2 and 93.75 up to 93.8, so neither
    // always-up nor always-down would pass. The log keeps the unrounded value.
    const Case cases[] = {{12, 81.2, 81.25}, {4, 93.8, 93.75}, {0, 100.0, 100.0}, {10, 84.4, 84.375}};
    const std::int64_t base = plant_evidence(app.settings(), {{"phash", phash_apart(0)}});
    for (const Case& c : cases) {
        const std::int64_t other = plant_evidence(app.settings(), {{"phash", phash_apart(c.bits)}});
        const Reply reply = compare_ids(app, base, other);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body["hash_similarity"], c.shown) << c.bits;
        // Every successful comparison adds a row, so the highest id belongs to the request just
        // made.
        const Json logged = rows_of(app.settings(), "SELECT * FROM comparisons ORDER BY id DESC LIMIT 1")[0];
        EXPECT_EQ(logged["hash_similarity"], c.logged) << c.bits;
        EXPECT_EQ(logged["evidence_id_a"], base);
        EXPECT_EQ(logged["evidence_id_b"], other);
        EXPECT_EQ(logged["notes"], "");
        EXPECT_TRUE(logged["created_at"].is_string());
    }

    // This text has the 16 characters of a real hash but is not hex, so a check of length alone
    // would not catch it. An unusable or absent hash gives 0, not an error, and the comparison is
    // still logged.
    const std::int64_t junk = plant_evidence(app.settings(), {{"phash", "not-hex-at-all!!"}});
    const std::int64_t none = plant_evidence(app.settings(), {});
    EXPECT_EQ(compare_ids(app, base, junk).body["hash_similarity"], 0);
    EXPECT_EQ(compare_ids(app, base, none).body["hash_similarity"], 0);
    EXPECT_EQ(rows_of(app.settings(),
                      "SELECT hash_similarity FROM comparisons ORDER BY id DESC LIMIT 1")[0]["hash_similarity"],
              0.0);
}

TEST(Compare, AnItemWithItself) {
    TestApp app;
    // Comparing an item with itself is allowed and gets no shortcut: the absent date and codec and
    // the width of 0 still count as no match. The make alone is enough for the camera, and the GPS
    // flag without coordinates for the location.
    const std::int64_t id = plant_evidence(
        app.settings(),
        {{"camera_make", "M"}, {"has_gps", 1}, {"sha256", "s"}, {"phash", phash_apart(0)}, {"width", 0}});
    const Reply reply = compare_ids(app, id, id);
    EXPECT_EQ(reply.body["hash_similarity"], 100.0);
    EXPECT_TRUE(reply.body["same_camera"]);
    EXPECT_TRUE(reply.body["same_location"]);
    EXPECT_TRUE(reply.body["hash_match"]);
    EXPECT_FALSE(reply.body["same_date"]);
    EXPECT_FALSE(reply.body["same_codec"]);
    EXPECT_FALSE(reply.body["same_resolution"]);
}

TEST(Compare, WithoutPerceptualHashingTheSimilarityIsZero) {
    Capabilities flags = all_capabilities();
    // The flags are set before the app is built from them. Identical hashes would otherwise score
    // 100, so the 0 shows the capability being honoured.
    flags.has_perceptual_hash = false;
    TestApp app(flags);
    const std::int64_t id = plant_evidence(app.settings(), {{"phash", phash_apart(0)}});
    EXPECT_EQ(compare_ids(app, id, id).body["hash_similarity"], 0);
}

TEST(Compare, MissingIdsAndIdsThatNameNothing) {
    TestApp app;
    const std::int64_t id = plant_evidence(app.settings(), {});
    const std::string existing = std::to_string(id);
    // Zero, empty text, false and null are treated like an absent id and get the same message.
    for (const std::string body : {R"({"id_a":3})", R"({"id_a":0,"id_b":5})", R"({"id_a":"","id_b":5})",
                                   R"({"id_a":false,"id_b":5})", R"({"id_a":null,"id_b":5})", R"({})"}) {
        const Reply reply = post_compare(app, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, Json({{"error", "Need id_a and id_b"}})) << body;
    }
    EXPECT_EQ(post_compare(app, "[1,2]").status, 400);
    // These ids are present but lead to no row: an unknown number, an array and an object. They
    // pass the check for presence and fail later, hence 500 rather than 400.
    for (const std::string body :
         {R"({"id_a":)" + existing + R"(,"id_b":999})", R"({"id_a":[)" + existing + R"(],"id_b":)" + existing + "}",
          R"({"id_a":{"x":1},"id_b":)" + existing + "}"}) {
        const Reply reply = post_compare(app, body);
        EXPECT_EQ(reply.status, 500) << body;
        EXPECT_TRUE(reply.body.contains("error")) << body;
    }
    // Covers all the failed requests above: none of them may leave a row in the log.
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM comparisons"), 0);

    // The ids are used as given: a text that reads as the id names the row.
    EXPECT_EQ(post_compare(app, R"({"id_a":")" + existing + R"(","id_b":)" + existing + "}").status, 200);
    // The log holds the number, not the text that was sent; a JSON string would not equal the
    // integer id.
    EXPECT_EQ(rows_of(app.settings(), "SELECT evidence_id_a FROM comparisons")[0]["evidence_id_a"], id);
}

TEST(Duplicates, ExactGroupsAndNearPairs) {
    TestApp app;
    const Settings& settings = app.settings();
    std::vector<std::int64_t> shared;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        shared.push_back(plant_evidence(settings, {{"file_name", name}, {"sha256", "same"}}));
    }
    // A hash held by one item forms no group, and neither do the two items whose hash is empty.
    plant_evidence(settings, {{"sha256", "alone"}});
    plant_evidence(settings, {{"sha256", ""}});
    plant_evidence(settings, {{"sha256", ""}});

    // Near means 1 to 10 differing bits. Base and twin are each 11 bits from eleven, just outside,
    // and the unreadable hash pairs with nothing.
    const std::int64_t base = plant_evidence(settings, {{"file_name", "base.jpg"}, {"phash", phash_apart(0)}});
    plant_evidence(settings, {{"file_name", "twin.jpg"}, {"phash", phash_apart(0)}});  // distance 0: not near
    const std::int64_t ten = plant_evidence(settings, {{"file_name", "ten.jpg"}, {"phash", phash_apart(10)}});
    plant_evidence(settings, {{"file_name", "eleven.jpg"}, {"phash", phash_apart(11)}});
    plant_evidence(settings, {{"file_name", "junk.jpg"}, {"phash", "xyz"}});

    const Json reply = duplicates(app);
    ASSERT_EQ(reply["exact"].size(), 1u);
    const Json& group = reply["exact"][0];
    EXPECT_EQ(group["sha256"], "same");
    EXPECT_EQ(group["count"], 3);
    // Ids and names arrive as joined text. They are split into sets so the test does not depend on
    // the order within the group; the count above covers what a set would hide.
    std::set<std::string> ids, names;
    std::string text = group["ids"];
    for (std::size_t start = 0, comma; start <= text.size(); start = comma + 1) {
        // After the last separator find returns npos, and min turns that into the text's length.
        // For "1,2,3" the last piece ends at 5, start becomes 6 and the loop stops.
        comma = std::min(text.find(',', start), text.size());
        ids.insert(text.substr(start, comma - start));
    }
    text = group["names"];
    // Same splitting with a separator of three characters, hence the step of 3.
    for (std::size_t start = 0, bar; start <= text.size(); start = bar + 3) {
        bar = std::min(text.find(" | ", start), text.size());
        names.insert(text.substr(start, bar - start));
    }
    EXPECT_EQ(ids,
              (std::set<std::string>{std::to_string(shared[0]), std::to_string(shared[1]), std::to_string(shared[2])}));
    EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));

    // base-ten and twin-ten are 10 bits apart; ten-eleven only 1.
    const Json& near = reply["near"];
    ASSERT_EQ(near.size(), 3u);
    // Compares the whole object, so an extra or renamed field fails too. 54 of 64 equal bits make
    // 84.375, shown as 84.4.
    EXPECT_EQ(near[0], Json::parse(R"({"id_a":)" + std::to_string(base) + R"(,"name_a":"base.jpg","id_b":)" +
                                   std::to_string(ten) + R"(,"name_b":"ten.jpg","similarity":84.4,"distance":10})"));
    // The order of the pairs is checked as well: they follow the first item in the order of
    // planting.
    EXPECT_EQ(near[1]["name_a"], "twin.jpg");
    EXPECT_EQ(near[1]["distance"], 10);
    EXPECT_EQ(near[2]["name_a"], "ten.jpg");
    EXPECT_EQ(near[2]["name_b"], "eleven.jpg");
    // One differing bit leaves 63/64, or 98.4375, shown with one decimal.
    EXPECT_EQ(near[2]["similarity"], 98.4);
}

TEST(Duplicates, WithoutPerceptualHashingNoNearPairs) {
    Capabilities flags = all_capabilities();
    flags.has_perceptual_hash = false;
    TestApp app(flags);
    // The two hashes differ in one bit and would form a near pair with hashing available. Exact
    // groups rest on sha256 and must survive, while near stays an empty array rather than null.
    for (int copy = 0; copy < 2; ++copy)
        plant_evidence(app.settings(), {{"sha256", "s"}, {"phash", phash_apart(copy)}});
    const Json reply = duplicates(app);
    EXPECT_EQ(reply["exact"].size(), 1u);
    EXPECT_EQ(reply["near"], Json::array());
}

}  // namespace
}  // namespace quill::testing
