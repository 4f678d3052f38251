// The overviews a page asks for piece by piece: the map's bins, the
// timeline's counts and spans, the duplicates in pages, and the items still
// waiting for forensic analysis.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>

#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

// A status of -1 with a null body stands for a request that got no HTTP reply at all. No HTTP
// status is negative, so a comparison with 200 or 400 reports such a request as a plain mismatch.
struct Reply {
    int status;
    Json body;
};

// Opens a client of its own for the one request. The result is tested before it is dereferenced,
// because httplib hands back an empty result when the connection fails.
Reply get(const TestApp& app, const std::string& path, const httplib::Params& params = {}) {
    auto client = app.client();
    auto result = client.Get(path, params, httplib::Headers{});
    if (!result) return {-1, nullptr};
    return {result->status, TestApp::json_of(result)};
}

// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions only compile in functions
// returning void. After a wrong status the body is therefore still returned and the caller's own
// checks run on it; the failure message carries the path and the body to explain them.
Json get_ok(const TestApp& app, const std::string& path, const httplib::Params& params = {}) {
    const Reply reply = get(app, path, params);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body.dump();
    return reply.body;
}

// A request a route refuses, and the sentence it refuses it in.
struct Refusal {
    httplib::Params params;
    // Compared with the reply's "error" in full, so a changed word or quotation mark in a route's
    // message fails the test.
    const char* says;
};

// The expected sentence doubles as the label of a failed status check, which is how a failing
// entry is told from its neighbours.
void expect_refused(const TestApp& app, const std::string& path, std::span<const Refusal> refusals) {
    for (const Refusal& refusal : refusals) {
        const Reply reply = get(app, path, refusal.params);
        EXPECT_EQ(reply.status, 400) << refusal.says;
        EXPECT_EQ(reply.body["error"], refusal.says);
    }
}

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the membership.
std::vector<std::int64_t> ids_of(const Json& rows) {
    std::vector<std::int64_t> ids;
    for (const Json& row : rows) ids.push_back(row["id"].get<std::int64_t>());
    return ids;
}

// Sets the has_gps flag together with the coordinates, since a row with coordinates but no flag is
// left out of the bins. Returns the id of the new row.
std::int64_t photo_at(const TestApp& app, double lat, double lon, const std::string& name = "p.jpg") {
    return plant_evidence(app.settings(),
                          {{"has_gps", 1}, {"gps_lat", lat}, {"gps_lon", lon}, {"file_name", name}});
}

// At zoom 0 a cell is 5.625 degrees wide, so the world spans 360 / 5.625 = 64 cells, well within
// the 256 a box may have each way.
const httplib::Params kWorld{{"west", "-180"}, {"south", "-90"}, {"east", "180"}, {"north", "90"}, {"zoom", "0"}};

TEST(GpsBins, CellsCountMeansAndSingleItems) {
    TestApp app;
    // Zoom 0: cells of 5.625 degrees. Two photos share the cell at 51..56 N,
    // 0..5.6 E; one stands alone; one without the flag and one video
    // position never count.
    photo_at(app, 51.5, 0.5);
    photo_at(app, 52.5, 1.5);
    const std::int64_t alone = photo_at(app, -33.9, 151.2, "sydney.jpg");
    // Lies exactly on the first photo. If the flag were ignored, the total would be 4 and the
    // northern cell would count 3.
    plant_evidence(app.settings(), {{"has_gps", 0}, {"gps_lat", 51.5}, {"gps_lon", 0.5}});

    const Json world = get_ok(app, "/api/gps/bins", kWorld);
    // "total" counts the positions inside the box and "all" those of the whole case. They agree
    // here because the box is the world; the smaller box further down gives 2 and 3.
    EXPECT_EQ(world["total"], 3);
    EXPECT_EQ(world["all"], 3);
    EXPECT_EQ(world["zoom"], 0);
    EXPECT_EQ(world["cell_degrees"], 5.625);
    ASSERT_EQ(world["bins"].size(), 2u);
    // South to north: Sydney's cell first.
    const Json& sydney = world["bins"][0];
    EXPECT_EQ(sydney["count"], 1);
    // A cell with one item reports that item's own position, so the value is compared exactly and
    // not as a computed mean.
    EXPECT_EQ(sydney["lat"], -33.9);
    EXPECT_EQ(sydney["item"]["id"], alone);
    EXPECT_EQ(sydney["item"]["file_name"], "sydney.jpg");
    EXPECT_EQ(sydney["item"].size(), 9u);  // the columns of /api/gps
    const Json& london = world["bins"][1];
    EXPECT_EQ(london["count"], 2);
    // The position of a shared cell is the mean of its items, not the middle of the cell: (51.5 +
    // 52.5) / 2 = 52 and (0.5 + 1.5) / 2 = 1.
    EXPECT_DOUBLE_EQ(london["lat"].get<double>(), 52.0);
    EXPECT_DOUBLE_EQ(london["lon"].get<double>(), 1.0);
    // Only a cell with a single item carries the item itself; a shared one has null here and shows
    // just its count and mean.
    EXPECT_EQ(london["item"], nullptr);

    // One zoom step deeper the two fall in cells of their own.
    const Json closer = get_ok(app, "/api/gps/bins",
                               {{"west", "-10"}, {"south", "40"}, {"east", "10"}, {"north", "60"}, {"zoom", "3"}});
    // Sydney lies outside this box, so it drops out of "total" but stays in "all".
    EXPECT_EQ(closer["total"], 2);
    EXPECT_EQ(closer["all"], 3);
    ASSERT_EQ(closer["bins"].size(), 2u);
    EXPECT_EQ(closer["bins"][0]["count"], 1);
    EXPECT_EQ(closer["bins"][1]["count"], 1);
}

TEST(GpsBins, BoxEdgesAreIncludedAndEmptyBoxesAnswerNothing) {
    TestApp app;
    photo_at(app, 10.0, 20.0);
    // The two extreme corners of the coordinate range. They sit on the outer edges of the world
    // box, where a half-open comparison would lose one of them.
    photo_at(app, -90.0, -180.0);
    photo_at(app, 90.0, 180.0);
    struct Case {
        const char* label;
        httplib::Params box;
        std::int64_t total;
    };
    // The first three boxes touch the point at 20 E, 10 N with one edge pair, the opposite pair,
    // and all four edges. The fourth starts a millionth of a degree east of it, which shows that
    // the comparison has no tolerance.
    const Case cases[] = {
        {"the point on the west and south edges", {{"west", "20"}, {"south", "10"}, {"east", "30"}, {"north", "15"}}, 1},
        {"the point on the east and north edges", {{"west", "10"}, {"south", "5"}, {"east", "20"}, {"north", "10"}}, 1},
        {"a box of one point", {{"west", "20"}, {"south", "10"}, {"east", "20"}, {"north", "10"}}, 1},
        {"just beside it", {{"west", "20.000001"}, {"south", "0"}, {"east", "30"}, {"north", "20"}}, 0},
        {"an empty sea", {{"west", "-40"}, {"south", "-40"}, {"east", "-30"}, {"north", "-30"}}, 0},
        {"the world's corners", kWorld, 3},
    };
    for (const Case& c : cases) {
        const Json reply = get_ok(app, "/api/gps/bins", c.box);
        EXPECT_EQ(reply["total"], c.total) << c.label;
        // Independent of the box: even the empty sea reports the 3 positions of the case.
        EXPECT_EQ(reply["all"], 3) << c.label;
        // An empty box must answer with an empty array; null would not compare equal to it.
        if (c.total == 0) EXPECT_EQ(reply["bins"], Json::array()) << c.label;
    }
    // Being counted is not enough: the points at 90 N and 180 E, on the upper limits of the grid,
    // must also land in a bin.
    EXPECT_EQ(get_ok(app, "/api/gps/bins", kWorld)["bins"].size(), 3u);
}

TEST(GpsBins, BadArgumentsAreRefusedInASentence) {
    TestApp app;
    // Each entry breaks a single rule, so the expected sentence does not depend on the order in
    // which the route checks its arguments. "1e999" is too large for a double and "nan" is a
    // spelling that C's number parsing accepts, yet both must be refused as no number. The last
    // box is the world, which is accepted at zoom 0: the limit is on cells, not on degrees.
    const Refusal cases[] = {
        {{{"south", "0"}, {"east", "1"}, {"north", "1"}}, "The argument west is missing."},
        {{{"west", "x"}, {"south", "0"}, {"east", "1"}, {"north", "1"}}, "The argument west \"x\" is not a number."},
        {{{"west", "1e999"}, {"south", "0"}, {"east", "1"}, {"north", "1"}}, "The argument west \"1e999\" is not a number."},
        {{{"west", "nan"}, {"south", "0"}, {"east", "1"}, {"north", "1"}}, "The argument west \"nan\" is not a number."},
        {{{"west", "0"}, {"south", "-91"}, {"east", "1"}, {"north", "1"}}, "The argument south \"-91\" lies outside -90 to 90."},
        {{{"west", "2"}, {"south", "0"}, {"east", "1"}, {"north", "1"}}, "The box's west edge lies east of its east edge."},
        {{{"west", "0"}, {"south", "1"}, {"east", "1"}, {"north", "0"}}, "The box's south edge lies north of its north edge."},
        {{{"west", "0"}, {"south", "0"}, {"east", "1"}, {"north", "1"}, {"zoom", "21"}}, "The argument zoom \"21\" lies outside 0 to 20."},
        {{{"west", "0"}, {"south", "0"}, {"east", "1"}, {"north", "1"}, {"zoom", "one"}}, "The argument zoom \"one\" is not a whole number."},
        {{{"west", "-180"}, {"south", "-90"}, {"east", "180"}, {"north", "90"}, {"zoom", "3"}},
         "The box is too large for zoom 3: it may span at most 256 cells each way."},
    };
    expect_refused(app, "/api/gps/bins", cases);
}

TEST(TimelineCounts, EachFormOfADateFallsInOnePeriod) {
    TestApp app;
    const Settings& settings = app.settings();
    plant_evidence(settings, {{"original_date", "2023:07:14 09:30:00"}});
    plant_evidence(settings, {{"original_date", "2023-07-14T10:00:00"}});
    // An empty original date counts as absent, so the creation date decides and the item falls on
    // 2023-07-30. The modify date is not reached, hence no period 1999 in the expected lists.
    plant_evidence(settings, {{"original_date", ""}, {"creation_date", "2023-07-30"}, {"modify_date", "1999"}});
    plant_evidence(settings, {{"modify_date", "2024:01:02 00:00:00"}});
    plant_evidence(settings, {{"original_date", "2024"}, {"creation_date", "2000:01:01"}});  // original wins, no period
    plant_evidence(settings, {{"original_date", "yesterday"}});
    plant_evidence(settings, {});

    struct Case {
        const char* unit;
        const char* periods;
    };
    // The seven rows split the same way for every unit: four have a full date, "2024" and
    // "yesterday" are unrecognised, and the last has no date. The bare "2024" does not join the
    // year 2024 either, which counts only the item of 2 January.
    const Case cases[] = {
        {"day", R"([{"period":"2023-07-14","count":2},{"period":"2023-07-30","count":1},{"period":"2024-01-02","count":1}])"},
        {"month", R"([{"period":"2023-07","count":3},{"period":"2024-01","count":1}])"},
        {"year", R"([{"period":"2023","count":3},{"period":"2024","count":1}])"},
    };
    for (const Case& c : cases) {
        const Json counts = get_ok(app, "/api/timeline/counts", {{"unit", c.unit}});
        EXPECT_EQ(counts["unit"], c.unit);
        EXPECT_EQ(counts["periods"], Json::parse(c.periods)) << c.unit;
        // "dated" includes the unrecognised texts: 4 with a period plus 2 without make 6. The row
        // with no date at all is in neither number.
        EXPECT_EQ(counts["dated"], 6);
        EXPECT_EQ(counts["unrecognised"], 2);
    }
    // Without a unit the route counts by month.
    EXPECT_EQ(get_ok(app, "/api/timeline/counts")["unit"], "month");
    // The full timeline also lists the two items with unrecognised dates and leaves out only the
    // undated one.
    EXPECT_EQ(get_ok(app, "/api/timeline").size(), 6u);

    const Reply bad = get(app, "/api/timeline/counts", {{"unit", "week"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body["error"], "The argument unit \"week\" is none of day, month and year.");
}

TEST(TimelineItems, SpansArePagedInDateOrder) {
    TestApp app;
    const Settings& settings = app.settings();
    // The rows are planted out of date order and in mixed notations, so neither the ids nor the
    // raw texts give the expected order. As plain text "2023-08-01" sorts before "2023:07:14",
    // because a hyphen precedes a colon in ASCII, yet the July item must come before the August
    // one.
    const std::int64_t exif_late = plant_evidence(settings, {{"original_date", "2023:07:14 11:00:00"}});
    const std::int64_t iso_early = plant_evidence(settings, {{"original_date", "2023-07-14T09:00:00"}});
    const std::int64_t june = plant_evidence(settings, {{"original_date", "2023-06-30 23:59:59"}});
    const std::int64_t august = plant_evidence(settings, {{"creation_date", "2023-08-01T00:00:00"}});
    const std::int64_t next_year = plant_evidence(settings, {{"modify_date", "2024:01:01 00:00:00"}});
    const std::int64_t odd = plant_evidence(settings, {{"original_date", "2024"}});
    const std::int64_t words = plant_evidence(settings, {{"original_date", "about noon"}});
    plant_evidence(settings, {});

    struct Case {
        httplib::Params params;
        std::vector<std::int64_t> ids;
        std::int64_t total;
    };
    // Both ends of a span are inclusive, and "to" reaches the end of its period: "2023-06-30"
    // still takes in 23:59:59 and "2023-08" the whole month. "total" is the size of the span and
    // not of the page, so it stays 5 under a limit and even for an offset past the end. Items with
    // unrecognised dates appear only when the form asks for them.
    const Case cases[] = {
        {{}, {june, iso_early, exif_late, august, next_year}, 5},
        {{{"from", "2023-07"}, {"to", "2023-07"}}, {iso_early, exif_late}, 2},
        {{{"from", "2023-07-14"}, {"to", "2023-08"}}, {iso_early, exif_late, august}, 3},
        {{{"from", "2023"}, {"to", "2023"}}, {june, iso_early, exif_late, august}, 4},
        {{{"from", "2023-07-01"}}, {iso_early, exif_late, august, next_year}, 4},
        {{{"to", "2023-06-30"}}, {june}, 1},
        {{{"from", "2023-06-30"}, {"to", "2023-06-30"}}, {june}, 1},
        {{{"from", "2023-07-15"}, {"to", "2023-07-31"}}, {}, 0},
        {{{"from", "2023-08"}, {"to", "2024-01-01"}}, {august, next_year}, 2},
        {{{"from", "2025"}}, {}, 0},
        {{{"limit", "2"}}, {june, iso_early}, 5},
        {{{"limit", "2"}, {"offset", "2"}}, {exif_late, august}, 5},
        {{{"limit", "2"}, {"offset", "4"}}, {next_year}, 5},
        {{{"offset", "99"}}, {}, 5},
        {{{"form", "unrecognised"}}, {odd, words}, 2},
    };
    for (const Case& c : cases) {
        const Json page = get_ok(app, "/api/timeline/items", c.params);
        std::string label;
        // Names the failing case by its arguments; the label is empty for the case without any.
        for (const auto& [key, value] : c.params) label += key + "=" + value + " ";
        EXPECT_EQ(ids_of(page["items"]), c.ids) << label;
        EXPECT_EQ(page["total"], c.total) << label;
    }
    const Json one = get_ok(app, "/api/timeline/items", {{"limit", "1"}});
    EXPECT_EQ(one["items"][0], get_ok(app, "/api/timeline")[0]);  // the same columns as the full timeline

    // Periods are accepted only with hyphens and two-digit months, although stored dates may use
    // colons. The upper bound of the offset is the largest signed 64-bit integer.
    const Refusal bad[] = {
        {{{"from", "2023-7"}}, "The argument from \"2023-7\" is not a period (YYYY, YYYY-MM or YYYY-MM-DD)."},
        {{{"to", "2023:07"}}, "The argument to \"2023:07\" is not a period (YYYY, YYYY-MM or YYYY-MM-DD)."},
        {{{"limit", "0"}}, "The argument limit \"0\" lies outside 1 to 1000."},
        {{{"limit", "1001"}}, "The argument limit \"1001\" lies outside 1 to 1000."},
        {{{"offset", "-1"}}, "The argument offset \"-1\" lies outside 0 to 9223372036854775807."},
        {{{"offset", "a"}}, "The argument offset \"a\" is not a whole number."},
        {{{"form", "odd"}}, "The argument form \"odd\" can only be unrecognised."},
        {{{"form", "unrecognised"}, {"from", "2023"}}, "The items without a period have no span: leave out from and to."},
    };
    expect_refused(app, "/api/timeline/items", bad);
}

// Texts that differ from one base in the lowest `bits` bits.
std::string phash_apart(std::uint64_t base, int bits) {
    // For 3 bits the mask is 8 - 1 = 7, and for 0 bits it is 0, which returns the base itself. The
    // count must stay below 64, since shifting a 64-bit value by its full width is undefined.
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    // Sixteen hex digits and the terminating null. The zero padding keeps the length constant, so
    // small values such as 1 still give a 16-digit text.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(base ^ mask));
    return text;
}

TEST(DuplicatePages, ThePagesTogetherAreTheWholeLists) {
    TestApp app;
    const Settings& settings = app.settings();
    for (int group = 0; group < 7; ++group) {
        const std::string sha = std::string(63, 'a' + group) + std::to_string(group);
        // The comparison with <= plants group % 3 + 2 copies, that is 2, 3 or 4, so every group
        // has at least the two members that make it a duplicate.
        for (int copy = 0; copy <= group % 3 + 1; ++copy) plant_evidence(settings, {{"sha256", sha}});
    }
    // A hash held by one item forms no group, so the exact list stays at 7.
    plant_evidence(settings, {{"sha256", "lonely"}});
    for (std::uint64_t base : {0x8f373714acfcf4d0ULL, 0x0123456789abcdefULL}) {
        // Four texts around one base make 6 pairs, at distances 1, 3, 6, 2, 5 and 3, all within
        // the limit of 10. Across the two bases the upper halves alone differ in 15 bits, so no
        // pair joins them and the near list has 2 * 6 = 12 entries.
        for (int bits : {0, 1, 3, 6}) plant_evidence(settings, {{"phash", phash_apart(base, bits)}});
    }
    const Json whole = get_ok(app, "/api/duplicates");
    ASSERT_EQ(whole["exact"].size(), 7u);
    ASSERT_EQ(whole["near"].size(), 12u);

    for (const char* kind : {"exact", "near"}) {
        // One entry a page, pages that do not divide the lists evenly (7 and 12 by 5), and a page
        // larger than either list.
        for (int limit : {1, 5, 100}) {
            Json gathered = Json::array();
            // Has no bound of its own: it ends at the first empty page, so the route must answer
            // an offset at or past the end with no items rather than an error.
            for (int offset = 0;; offset += limit) {
                const Json page = get_ok(app, "/api/duplicates/pages",
                                         {{"kind", kind}, {"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}});
                // Stands before the break on purpose, so the total is also checked on the empty
                // page after the last entry.
                EXPECT_EQ(page["total"], whole[kind].size());
                EXPECT_EQ(page["kind"], kind);
                if (page["items"].empty()) break;
                EXPECT_LE(page["items"].size(), static_cast<std::size_t>(limit));
                for (const Json& entry : page["items"]) gathered.push_back(entry);
            }
            // Equality of the whole arrays rules out entries that are lost, repeated or reordered
            // at the page borders.
            EXPECT_EQ(gathered, whole[kind]) << kind << " by " << limit;
        }
    }
    EXPECT_EQ(get_ok(app, "/api/duplicates/pages", {{"kind", "near"}})["items"], whole["near"]);

    const Refusal bad[] = {
        {{}, "The argument kind is missing: exact or near."},
        {{{"kind", "both"}}, "The argument kind \"both\" is neither exact nor near."},
        {{{"kind", "near"}, {"limit", "0"}}, "The argument limit \"0\" lies outside 1 to 1000."},
        {{{"kind", "exact"}, {"offset", "-3"}}, "The argument offset \"-3\" lies outside 0 to 9223372036854775807."},
        {{{"kind", "exact"}, {"limit", "ten"}}, "The argument limit \"ten\" is not a whole number."},
    };
    expect_refused(app, "/api/duplicates/pages", bad);
}

TEST(DuplicatePages, WithoutPerceptualHashingNoNearPairs) {
    Capabilities capabilities = all_capabilities();
    capabilities.has_perceptual_hash = false;
    TestApp app(capabilities);
    // The two texts encode 1 and 1 ^ 3 = 2, which differ in 2 bits. They would be a near pair if
    // the capability were on, so the empty answer comes from the missing capability and not from
    // the data.
    plant_evidence(app.settings(), {{"phash", phash_apart(1, 0)}});
    plant_evidence(app.settings(), {{"phash", phash_apart(1, 2)}});
    const Json page = get_ok(app, "/api/duplicates/pages", {{"kind", "near"}});
    EXPECT_EQ(page["total"], 0);
    EXPECT_EQ(page["items"], Json::array());
}

}  // namespace
}  // namespace quill::testing

namespace quill::testing {
namespace {

// The stored result is empty, because these tests depend only on whether a row exists for the
// item, not on what the analysis found.
std::int64_t plant_result(const Settings& settings, std::int64_t evidence_id, const char* analysis) {
    return plant_row(settings, "forensic_results",
                     {{"evidence_id", evidence_id}, {"analysis_type", analysis}, {"result_json", "{}"},
                      {"flags", "[]"}, {"analyzed_at", "2026-01-02T03:04:05"}});
}

TEST(PendingForensics, PagesThePhotosAndVideosWithoutStoredResults) {
    TestApp app;
    const Settings& settings = app.settings();
    auto item = [&](const char* media_type, const char* name) {
        return plant_evidence(settings, {{"media_type", media_type}, {"file_name", name}});
    };
    const std::int64_t photo = item("image", "a.jpg");
    const std::int64_t clip = item("video", "b.mp4");
    item("other", "c.txt");
    const std::int64_t analysed_photo = item("image", "d.jpg");
    const std::int64_t second_clip = item("video", "e.mp4");
    const std::int64_t analysed_twice = item("image", "f.png");
    const std::int64_t analysed_other = item("other", "g.bin");
    plant_evidence(settings, {{"media_type", nullptr}, {"file_name", "h"}});
    plant_result(settings, analysed_photo, "scene");
    plant_result(settings, analysed_twice, "scene");
    plant_result(settings, analysed_twice, "lighting");
    plant_result(settings, analysed_other, "scene");

    const Json first = get_ok(app, "/api/forensics/pending");
    // Images and videos are analysable: three images and two videos. Two of the images have
    // results, which leaves 5 - 2 = 3 pending; the one with two results is subtracted once.
    // "others" holds the two items of type other and the one without a type, whether or not they
    // have results.
    EXPECT_EQ(first["analysable"], 5);
    EXPECT_EQ(first["pending"], 3);
    EXPECT_EQ(first["others"], 3);
    EXPECT_EQ(first["after"], 0);
    EXPECT_EQ(first["limit"], 200);
    EXPECT_EQ(ids_of(first["items"]), (std::vector<std::int64_t>{photo, clip, second_clip}));
    // The equality covers the whole object, so an extra column in the reply fails as well.
    EXPECT_EQ(first["items"][1], (Json{{"id", clip}, {"file_name", "b.mp4"}, {"media_type", "video"}}));

    // Page by page from an id on, up to the end.
    const Json head = get_ok(app, "/api/forensics/pending", {{"limit", "2"}});
    EXPECT_EQ(ids_of(head["items"]), (std::vector<std::int64_t>{photo, clip}));
    // Counts everything still waiting, not just the page, so it stays 3 under a limit of 2.
    EXPECT_EQ(head["pending"], 3);
    // "after" is exclusive: passing the last id of one page starts the next page behind it,
    // without repeating the clip.
    const Json rest = get_ok(app, "/api/forensics/pending", {{"after", std::to_string(clip)}, {"limit", "2"}});
    EXPECT_EQ(ids_of(rest["items"]), (std::vector<std::int64_t>{second_clip}));
    EXPECT_TRUE(get_ok(app, "/api/forensics/pending", {{"after", std::to_string(second_clip)}})["items"].empty());

    // An item whose results are removed is pending again; one that is
    // analysed is no longer.
    change_rows(settings, "DELETE FROM forensic_results WHERE evidence_id = " + std::to_string(analysed_photo));
    plant_result(settings, clip, "encoding");
    const Json after_change = get_ok(app, "/api/forensics/pending");
    // One item comes back and one leaves, so the count stays 3 and only the list shows the change.
    // The returned photo takes its place by id, between the first photo and the second clip, and
    // is not appended at the end.
    EXPECT_EQ(after_change["pending"], 3);
    EXPECT_EQ(ids_of(after_change["items"]), (std::vector<std::int64_t>{photo, analysed_photo, second_clip}));

    const Refusal bad[] = {
        {{{"after", "-1"}}, "The argument after \"-1\" lies outside 0 to 9223372036854775807."},
        {{{"after", "x"}}, "The argument after \"x\" is not a whole number."},
        {{{"limit", "0"}}, "The argument limit \"0\" lies outside 1 to 1000."},
        {{{"limit", "1001"}}, "The argument limit \"1001\" lies outside 1 to 1000."},
    };
    expect_refused(app, "/api/forensics/pending", bad);
}

}  // namespace
}  // namespace quill::testing
