/*
 * Plants evidence rows straight into a fresh test database, then checks what the list, detail,
 * update and delete routes make of them, and what the search query builders and start-up counting
 * give. Expected lists come either from positions written by hand or from plain SQL run over the
 * same rows, so paging, kept counts and the search index are held to a simple reference. Order
 * matters throughout: lists are compared as ordered ids, newest first, and the larger tests repeat
 * their checks after each change. The helpers at the top and between the tests fetch replies,
 * collect ids and build rows with the files that belong to them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cases/evidence_records.h"
#include "store/schema.h"
#include "core/layout.h"
#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the items, so comparing two results checks the sorting as well as the
// membership. It takes reply items and rows read by SQL alike, as long as each has an integer id.
std::vector<std::int64_t> ids_of(const Json& items) {
    std::vector<std::int64_t> ids;
    for (const Json& item : items) ids.push_back(item["id"].get<std::int64_t>());
    return ids;
}

// A wrong status is recorded as a failure but the body is still parsed and returned, so callers
// can go on to look at an error reply. With no response at all the failure is recorded and the
// result is a null Json.
Json get_json(const TestApp& app, const std::string& path, const httplib::Params& params = {}, int status = 200) {
    auto client = app.client();
    auto result = client.Get(path, params, httplib::Headers{});
    EXPECT_TRUE(result);
    if (!result) return nullptr;
    EXPECT_EQ(result->status, status) << path << ": " << result->body;
    return TestApp::json_of(result);
}

// When no response arrives the result is -1, which no HTTP status equals, so the caller's
// comparison fails without a null result being read.
int put_json(const TestApp& app, const std::string& path, const std::string& body) {
    auto client = app.client();
    auto result = client.Put(path, body, "application/json");
    return result ? result->status : -1;
}

// Six items, added oldest (id order) to newest.
class EvidenceList : public ::testing::Test {
protected:
    // Seconds run from 10 to 15, always two digits, so sorting added_at as text gives the order of
    // planting: position 0 in ids is the oldest item and position 5 the newest.
    void SetUp() override {
        suspect = plant_row(app.settings(), "suspects", Json{{"name", "S"}});
        // The rows are built around the searches. Positions 0, 1 and 2 hold "abc" in file_name,
        // tags and notes in turn, the first in capitals. Position 3 has a real "_" and "%" in its
        // name, while position 4 matches the same searches only because those characters are
        // wildcards. Position 5 has no text in the three columns, so even "_", which needs one
        // character, must miss it.
        const Json rows[] = {
            {{"file_name", "ABC.jpg"}, {"media_type", "image"}, {"has_gps", 1}, {"suspect_id", suspect}},
            {{"file_name", "clip.mp4"}, {"media_type", "video"}, {"tags", "abc"}},
            {{"file_name", "x.jpg"}, {"media_type", "image"}, {"notes", "xabcx"}, {"stripping_detected", 1}},
            {{"file_name", "a_b%c.png"}, {"media_type", "image"}, {"has_gps", 1}, {"stripping_detected", 1}},
            {{"file_name", "axbyc.png"}, {"media_type", "video"}, {"has_gps", 1}, {"suspect_id", suspect}},
            {{"file_name", ""}, {"media_type", "other"}, {"tags", ""}, {"notes", nullptr}},
        };
        int second = 10;
        // Each row is copied because the table is const and added_at has to be put in before
        // planting.
        for (Json row : rows) {
            row["added_at"] = "2026-01-01T00:00:" + std::to_string(second++);
            ids.push_back(plant_evidence(app.settings(), row));
        }
    }

    // Translates positions into ids exactly in the order given. It does not sort, so the caller
    // must write the newest position first.
    std::vector<std::int64_t> newest(std::initializer_list<int> positions) const {
        std::vector<std::int64_t> chosen;
        for (int position : positions) chosen.push_back(ids[position]);
        return chosen;
    }

    // GoogleTest builds a new fixture object for each test, so every test here starts with its own
    // app and an empty ids list that SetUp fills.
    TestApp app;
    std::int64_t suspect = 0;
    std::vector<std::int64_t> ids;
};

// Runs one request per table entry against the six planted items and compares the ids in order.
// The total must be the size of the whole filtered list whatever the page holds, so a page past
// the end is empty and still reports 6.
TEST_F(EvidenceList, PagesAndFilters) {
    struct Case {
        httplib::Params params;
        std::vector<int> positions;  // into `ids`, in the expected order
        std::int64_t total;
    };
    // The offset is (page - 1) * per_page: per_page 2 and page 2 skip positions 5 and 4 and give 3
    // and 2, while page 9 skips 16 and gives nothing. A per_page of -1 lifts the limit, and page 3
    // with it makes the offset -2, which skips nothing either. The flag filter takes effect for
    // "1" but not for "true", and media_type is matched by exact case although q is not. Searching
    // "a_b" finds "a_b" and "axb", but not "ab".
    const Case cases[] = {
        {{}, {5, 4, 3, 2, 1, 0}, 6},
        {{{"per_page", "2"}, {"page", "2"}}, {3, 2}, 6},
        {{{"per_page", "2"}, {"page", "9"}}, {}, 6},
        {{{"per_page", "0"}}, {}, 6},
        {{{"per_page", "-1"}}, {5, 4, 3, 2, 1, 0}, 6},
        {{{"per_page", "2"}, {"page", "0"}}, {5, 4}, 6},  // a negative offset skips nothing
        {{{"per_page", "-1"}, {"page", "3"}}, {5, 4, 3, 2, 1, 0}, 6},
        {{{"page", " 1 "}, {"per_page", "+3"}}, {5, 4, 3}, 6},
        {{{"per_page", "2"}, {"page", "3"}}, {1, 0}, 6},
        {{{"per_page", "4"}, {"page", "2"}}, {1, 0}, 6},
        {{{"per_page", "5"}, {"page", "2"}}, {0}, 6},
        {{{"per_page", "1"}, {"page", "6"}}, {0}, 6},
        {{{"per_page", "1"}, {"page", "7"}}, {}, 6},
        {{{"suspect_id", ""}}, {5, 4, 3, 2, 1, 0}, 6},
        {{{"media_type", "image"}}, {3, 2, 0}, 3},
        {{{"media_type", "IMAGE"}}, {}, 0},
        {{{"has_gps", "1"}}, {4, 3, 0}, 3},
        {{{"has_gps", "true"}}, {5, 4, 3, 2, 1, 0}, 6},
        {{{"has_gps", "1"}, {"media_type", "image"}}, {3, 0}, 2},
        {{{"stripped", "1"}}, {3, 2}, 2},
        {{{"q", "abc"}}, {2, 1, 0}, 3},
        {{{"q", "a_b"}}, {4, 3}, 2},
        {{{"q", "b%c"}}, {4, 3, 2, 1, 0}, 5},
        {{{"q", "_"}}, {4, 3, 2, 1, 0}, 5},
        {{{"q", "abc"}, {"per_page", "1"}, {"page", "2"}}, {1}, 3},
        {{{"has_gps", "1"}, {"stripped", "1"}, {"media_type", "image"}, {"q", "%"}}, {3}, 1},
    };
    for (const Case& c : cases) {
        std::string label;
        // The parameters are joined into the failure message because the table entries have no
        // names of their own.
        for (const auto& [key, value] : c.params) label += key + "=" + value + " ";
        const Json reply = get_json(app, "/api/evidence", c.params);
        std::vector<std::int64_t> expected;
        for (int position : c.positions) expected.push_back(ids[position]);
        EXPECT_EQ(ids_of(reply["items"]), expected) << label;
        EXPECT_EQ(reply["total"], c.total) << label;
    }

    // Positions 0 and 4 were planted with the suspect, so the filter must give 4 before 0.
    auto suspect_only = get_json(app, "/api/evidence", {{"suspect_id", std::to_string(suspect)}});
    EXPECT_EQ(ids_of(suspect_only["items"]), newest({4, 0}));

    // Without parameters the reply names the page and size it fell back to. The list gives the two
    // JSON columns as text, "{}" and "[]", where the detail route gives parsed values. The member
    // count fixes the shape of an item, so a column added to the list must change the 41 as well.
    const Json defaults = get_json(app, "/api/evidence");
    EXPECT_EQ(defaults["page"], 1);
    EXPECT_EQ(defaults["per_page"], 50);
    EXPECT_EQ(defaults["items"][0]["metadata_json"], "{}");
    EXPECT_EQ(defaults["items"][0]["stripping_indicators"], "[]");
    EXPECT_EQ(defaults["items"][0].size(), 41u);
}

// Text that cannot be read as a whole number ends in status 500 with an error member. An empty
// page or per_page belongs here, unlike an empty suspect_id, which PagesAndFilters shows to mean
// no filter.
TEST_F(EvidenceList, ArgumentsThatAreNotWholeNumbersFail) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"page", "abc"}, {"page", ""}, {"per_page", ""}, {"per_page", "1.5"}, {"suspect_id", "x"}}) {
        const Json reply = get_json(app, "/api/evidence", {{key, value}}, 500);
        EXPECT_TRUE(reply.contains("error")) << key << "=" << value;
    }
}

// Range is judged by value and not by the number of digits: a long run of zeros before 1 is still
// page 1. The value 9223372036854775808 is one more than a signed 64-bit integer can hold, and the
// negative one lies below its lowest value.
TEST_F(EvidenceList, LeadingZerosCountForNothingAndNumbersBeyondRangeAreRefused) {
    const Json padded = get_json(app, "/api/evidence", {{"page", "0000000000000000001"}, {"per_page", "0002"}});
    EXPECT_EQ(padded["page"], 1);
    EXPECT_EQ(ids_of(padded["items"]), newest({5, 4}));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"page", "9223372036854775808"}, {"per_page", "-99999999999999999999"}, {"suspect_id", "1e400"}}) {
        // "1e400" is not written as a whole number, so it fails like "1.5" does with 500. The
        // other two are well formed but out of range, and get 400.
        const int status = value == "1e400" ? 500 : 400;
        const Json reply = get_json(app, "/api/evidence", {{key, value}}, status);
        EXPECT_TRUE(reply.contains("error")) << key << "=" << value;
    }
    // The message is compared in full because it must name the argument and repeat the value as it
    // was sent.
    const Json reply = get_json(app, "/api/evidence", {{"page", "9223372036854775808"}}, 400);
    EXPECT_EQ(reply["error"], "The argument page \"9223372036854775808\" is too large for a whole number.");
}

// Pages deep in the list are read from its oldest end; every page is still
// its slice of the whole list, ties of added_at and missing ones included.
TEST(EvidenceListPages, EveryPageIsItsSliceOfTheWholeList) {
    TestApp app;
    // Ties and missing dates are what make paging from either end hard. Sorted by added_at and
    // then id, both descending, with SQLite placing NULL last, these entries come out by position
    // as 5, then 7, 3, 1, then 6, 2, then 4, 0.
    const Json added[] = {nullptr, "b", "a", "b", nullptr, "c", "a", "b"};
    for (const Json& at : added) plant_evidence(app.settings(), {{"added_at", at}});
    // The unpaged reply is the reference for the loop below, which therefore proves that pages
    // agree with the whole list and not that the list itself is in the right order.
    const std::vector<std::int64_t> all = ids_of(get_json(app, "/api/evidence", {{"per_page", "-1"}})["items"]);
    ASSERT_EQ(all.size(), 8u);
    // Sizes 1 and 2 divide the eight rows evenly, while 3, 5 and 7 leave a short last page. Pages
    // up to 9 go past the end even with one row per page, where page 9 has offset 8.
    for (int per_page : {1, 2, 3, 5, 7, -1}) {
        for (int page = 0; page <= 9; ++page) {
            const Json reply = get_json(app, "/api/evidence",
                                        {{"per_page", std::to_string(per_page)}, {"page", std::to_string(page)}});
            // With per_page 3, page 3 starts at 6 and holds only positions 6 and 7. Page 0
            // normally gives a negative product that is raised to 0, but with per_page -1 it gives
            // (0 - 1) * -1 = 1, so that one request skips the newest row and lists the other
            // seven.
            const std::int64_t offset = std::max(0, (page - 1) * per_page);
            std::vector<std::int64_t> expected;
            for (std::int64_t at = offset; at < 8 && (per_page < 0 || at < offset + per_page); ++at) {
                expected.push_back(all[at]);
            }
            EXPECT_EQ(ids_of(reply["items"]), expected) << "per_page " << per_page << " page " << page;
            EXPECT_EQ(reply["total"], 8);
        }
    }
}

// A filtered list's total comes from counts kept beside the rows and its page
// is walked from the nearer end; after inserts, changes of every filtered
// column (a suspect's removal among them) and deletions, every page and total
// is still what the plain terms over the rows give.
TEST(EvidenceListPages, FilteredPagesAndTotalsFollowEveryChange) {
    TestApp app;
    const Settings& settings = app.settings();
    const std::int64_t one = plant_row(settings, "suspects", Json{{"name", "A"}});
    const std::int64_t two = plant_row(settings, "suspects", Json{{"name", "B"}});
    // The media type and the suspect both follow row % 3, so videos belong to the first suspect,
    // images to the second and the rest to none. The flags follow other divisors, which mixes them
    // across those groups. Rows 1, 10 and 19 share the date 2026-01-01, and every seventh row,
    // starting with row 0, has no date.
    for (int row = 0; row < 30; ++row) {
        // Flags stored as numbers, as text and as reals; ties and gaps of added_at.
        Json columns{{"media_type", row % 3 == 0 ? "video" : row % 3 == 1 ? "image" : "other"},
                     {"has_gps", row % 4 == 0 ? Json("1") : Json(row % 4 == 1 ? 1 : 0)},
                     {"stripping_detected", row % 5 == 0 ? Json(1.0) : row % 5 == 1 ? Json("yes") : Json(0)},
                     {"suspect_id", row % 3 == 0 ? Json(one) : row % 3 == 1 ? Json(two) : Json()},
                     {"added_at", row % 7 == 0 ? Json() : Json("2026-01-0" + std::to_string(row % 9))}};
        // Row 4 would otherwise be an image, as 4 % 3 is 1. It becomes a row with no media type
        // that still has a suspect, so a NULL must be counted in some lists and left out of
        // others.
        if (row == 4) columns["media_type"] = nullptr;
        plant_evidence(settings, columns);
    }
    // Pairs the request parameters with the SQL that must mean the same. The two have to be
    // changed together, and the clause starts with a space because it is appended straight after
    // the table name.
    struct Filter {
        httplib::Params params;
        std::string where;
    };
    const std::vector<Filter> filters{
        {{}, ""},
        {{{"media_type", "image"}}, " WHERE media_type = 'image'"},
        {{{"has_gps", "1"}}, " WHERE has_gps = 1"},
        {{{"stripped", "1"}, {"media_type", "video"}}, " WHERE stripping_detected = 1 AND media_type = 'video'"},
        {{{"suspect_id", std::to_string(one)}}, " WHERE suspect_id = " + std::to_string(one)},
        {{{"suspect_id", std::to_string(two)}, {"has_gps", "1"}, {"stripped", "1"}},
         " WHERE suspect_id = " + std::to_string(two) + " AND has_gps = 1 AND stripping_detected = 1"},
    };
    // Takes the expected ids afresh from the rows on every call, so the same check holds after any
    // change. The SQL names both sort keys, which makes the order of tied dates part of what is
    // tested.
    auto expect_lists_true = [&](const std::string& label) {
        for (const Filter& filter : filters) {
            const std::vector<std::int64_t> all =
                ids_of(rows_of(settings, "SELECT id FROM evidence" + filter.where + " ORDER BY added_at DESC, id DESC"));
            for (int per_page : {1, 4, 50}) {
                // The last page asked for always lies past the end: ten rows at four a page give
                // 10 / 4 + 2 = 4, where page 3 is the short last one and page 4 is empty. A filter
                // that matches nothing is still asked for pages 0 to 2.
                for (int page = 0; page <= static_cast<int>(all.size()) / per_page + 2; ++page) {
                    httplib::Params params = filter.params;
                    params.emplace("per_page", std::to_string(per_page));
                    params.emplace("page", std::to_string(page));
                    const Json reply = get_json(app, "/api/evidence", params);
                    // The negative product of page 0 has to be raised to 0 while it is still an
                    // int, since converted to size_t first it would become a huge offset.
                    const std::size_t offset = std::max(0, (page - 1) * per_page);
                    std::vector<std::int64_t> expected;
                    for (std::size_t at = offset; at < all.size() && at < offset + per_page; ++at) {
                        expected.push_back(all[at]);
                    }
                    EXPECT_EQ(ids_of(reply["items"]), expected)
                        << label << ":" << filter.where << " per_page " << per_page << " page " << page;
                    // Checked on every page, the empty ones too, because the total comes from the
                    // kept counts and not from the rows on the page.
                    EXPECT_EQ(reply["total"], all.size()) << label << ":" << filter.where;
                }
            }
        }
    };
    expect_lists_true("after inserts");
    // Each statement works on what the earlier ones left, and the lists are checked after every
    // one, so a count that goes wrong is tied to the change that caused it. The change of notes
    // and added_at moves rows within the order without touching a filtered column, so totals must
    // stay while pages shift.
    for (const std::string& change : std::vector<std::string>{
             "UPDATE evidence SET media_type = 'image', has_gps = 1 WHERE id % 3 = 0",
             "UPDATE evidence SET suspect_id = NULL WHERE id % 4 = 1",
             "UPDATE evidence SET suspect_id = " + std::to_string(two) + ", stripping_detected = 1 WHERE id % 5 = 2",
             "UPDATE evidence SET notes = 'seen', added_at = '2026-01-05' WHERE id % 2 = 0",
             "DELETE FROM suspects WHERE id = " + std::to_string(one),
             "DELETE FROM evidence WHERE id % 4 = 2"}) {
        change_rows(settings, change);
        expect_lists_true(change);
    }
    // With no evidence left the count table must be empty too: a combination whose count falls to
    // zero may not stay behind as a row.
    change_rows(settings, "DELETE FROM evidence");
    expect_lists_true("after deleting every row");
    EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM evidence_list_counts"), 0);
}

// A case made before the list's counts, and one whose counts were kept in an
// earlier form (NULLs kept as they are, a table of their own triggers), have
// them counted from the rows at start-up, once; the earlier triggers and view
// are replaced, and what follows is counted right.
TEST(EvidenceListPages, AnOlderCaseHasItsListCountedOnce) {
    // Turns a freshly made database back into the earlier form: the four present triggers and the
    // list counts go, and an insert trigger reading the older view takes over. That view tallies
    // only the whole list and the media types.
    const std::string earlier_counting =
        "DROP TRIGGER evidence_counts_insert; DROP TRIGGER evidence_counts_delete; "
        "DROP TRIGGER evidence_counts_update; DROP TRIGGER evidence_counts_updated; DROP TABLE evidence_list_counts; "
        "CREATE TRIGGER evidence_counts_insert AFTER INSERT ON evidence BEGIN INSERT INTO evidence_counts "
        "(kind, key, count) SELECT kind, key, step FROM evidence_tallies WHERE id = new.id "
        "ON CONFLICT DO UPDATE SET count = count + excluded.count; END; "
        "DROP VIEW evidence_tallies; CREATE VIEW evidence_tallies AS SELECT id, 'all' AS kind, '' AS key, 1 AS step "
        "FROM evidence UNION ALL SELECT id, 'media', media_type, 1 FROM evidence WHERE media_type IS NOT NULL; ";
    // Adds a count table with the present name but columns that allow NULL, its own index and its
    // own trigger. The planted figure of 99 for images with GPS matches no real count, so it would
    // show up in the totals if start-up kept the old table.
    const std::string earlier_list =
        "CREATE TABLE evidence_list_counts (suspect_id INTEGER, media_type TEXT, has_gps INTEGER, "
        "stripping_detected INTEGER, count INTEGER NOT NULL); "
        "CREATE INDEX idx_list_counts ON evidence_list_counts(suspect_id, media_type, has_gps, stripping_detected); "
        "INSERT INTO evidence_list_counts VALUES (NULL, 'image', 1, 0, 99); "
        "CREATE TRIGGER evidence_list_counts_insert AFTER INSERT ON evidence BEGIN "
        "UPDATE evidence_list_counts SET count = count + 1 WHERE suspect_id IS new.suspect_id; END";
    // The first script leaves no list counts at all and the second leaves outdated ones. Start-up
    // has to end in the same state from both, each tried on its own app.
    for (const std::string& earlier : {earlier_counting, earlier_counting + earlier_list}) {
        SCOPED_TRACE(earlier);
        TestApp app;
        const Settings& settings = app.settings();
        const std::int64_t suspect = plant_row(settings, "suspects", Json{{"name", "A"}});
        // Rows 1, 3 and 5 are images and the other four are videos, rows 0, 3 and 6 have GPS, and
        // only row 2 has the suspect. The totals checked after start-up follow from these.
        for (int row = 0; row < 7; ++row) {
            plant_evidence(settings, {{"media_type", row % 2 ? "image" : "video"},
                                      {"has_gps", row % 3 == 0 ? 1 : 0},
                                      {"suspect_id", row == 2 ? Json(suspect) : Json()}});
        }
        change_rows(settings, earlier);
        // Planted while the earlier trigger is in place, so this eighth row is right in the list
        // counts only if start-up counts the rows themselves.
        plant_evidence(settings, {{"media_type", "image"}, {"has_gps", 1}});
        init_db(settings.db_path);
        init_db(settings.db_path);  // a second start counts nothing twice
        // The "_" before "%" needs at least one more character, so the pattern finds the earlier
        // trigger evidence_list_counts_insert but not the table evidence_list_counts, which has to
        // exist.
        EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'evidence_list_counts_%' "
                                     "OR name = 'idx_list_counts'"),
                  0);
        // Looks into the stored SQL of each trigger, because the earlier insert trigger has a
        // matching name too. Only triggers that write about evidence_list_counts are counted, and
        // there must be as many as the script dropped.
        EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                     "'evidence_counts_%' AND sql LIKE '%evidence_list_counts%'"),
                  4);
        // The seven rows and the one added later make 8. Images with GPS are row 3 and the later
        // one, the videos are rows 0, 2, 4 and 6, and the suspect has only row 2.
        EXPECT_EQ(get_json(app, "/api/evidence")["total"], 8);
        EXPECT_EQ(get_json(app, "/api/evidence", {{"media_type", "image"}, {"has_gps", "1"}})["total"], 2);
        EXPECT_EQ(get_json(app, "/api/evidence", {{"media_type", "video"}})["total"], 4);
        EXPECT_EQ(get_json(app, "/api/evidence", {{"suspect_id", std::to_string(suspect)}})["total"], 1);

        // An insert, an update of a counted column and a deletion each go through the triggers
        // that start-up put in place, after which the totals are compared with counts taken from
        // the rows.
        plant_evidence(settings, {{"media_type", "image"}, {"suspect_id", suspect}});
        change_rows(settings, "UPDATE evidence SET has_gps = 1 WHERE media_type = 'video'");
        change_rows(settings, "DELETE FROM evidence WHERE id % 4 = 1");
        for (const auto& [params, where] : std::vector<std::pair<httplib::Params, std::string>>{
                 {{}, ""},
                 {{{"has_gps", "1"}}, " WHERE has_gps = 1"},
                 {{{"media_type", "image"}}, " WHERE media_type = 'image'"},
                 {{{"suspect_id", std::to_string(suspect)}}, " WHERE suspect_id = " + std::to_string(suspect)}}) {
            EXPECT_EQ(get_json(app, "/api/evidence", params)["total"],
                      count_of(settings, "SELECT COUNT(*) FROM evidence" + where))
                << where;
        }
        // The dashboard reports the same two figures through another route, and has to agree with
        // the rows after the same changes.
        const Json dashboard = get_json(app, "/api/dashboard");
        EXPECT_EQ(dashboard["evidence_count"], count_of(settings, "SELECT COUNT(*) FROM evidence"));
        EXPECT_EQ(dashboard["image_count"], count_of(settings, "SELECT COUNT(*) FROM evidence WHERE media_type = 'image'"));
    }
}

// The ids the list search must give: the plain LIKE terms over every row.
std::vector<std::int64_t> like_ids(const Settings& settings, const std::string& q) {
    // Only the quote is doubled, to keep the SQL literal whole: "quote '" becomes '%quote ''%'.
    // The characters "%" and "_" are left alone because they act as wildcards in the list search
    // too.
    std::string pattern = "'%";
    for (char c : q) pattern += c == '\'' ? std::string("''") : std::string(1, c);
    pattern += "%'";
    // LIKE on a NULL column gives NULL, and in the OR that only matters when no other column
    // matches, so rows with missing tags or notes are still found by their file name.
    const Json rows = rows_of(settings, "SELECT id FROM evidence WHERE file_name LIKE " + pattern + " OR tags LIKE " +
                                            pattern + " OR notes LIKE " + pattern +
                                            " ORDER BY added_at DESC, id DESC");
    return ids_of(rows);
}

// Calls list_evidence directly, without the HTTP layer, and drains its stream into one text before
// parsing. The limit is passed as the text "-1" to get every match at once, and an unset
// media_type leaves that filter out.
std::vector<std::int64_t> searched_ids(const Settings& settings, const std::string& q,
                                       std::optional<std::string> media_type = std::nullopt) {
    EvidenceListArguments arguments;
    arguments.per_page = "-1";
    arguments.q = q;
    arguments.media_type = std::move(media_type);
    JsonArrayStream list = list_evidence(settings.db_path, arguments);
    return ids_of(Json::parse(whole_text(list))["items"]);
}

// Whether the search index holds exactly the texts of the evidence rows.
void expect_search_index_in_step(const Settings& settings, const std::string& label) {
    // Two checks are needed. Equal row counts rule out index entries left behind by deleted
    // evidence, and the join below shows that every evidence row has an entry with its present
    // texts. The join compares with IS because "=" would drop rows whose tags or notes are NULL on
    // both sides.
    EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM evidence_text"), count_of(settings, "SELECT COUNT(*) FROM evidence"))
        << label;
    EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM evidence JOIN evidence_text ON evidence_text.rowid = evidence.id "
                                 "WHERE evidence_text.file_name IS evidence.file_name AND evidence_text.tags IS "
                                 "evidence.tags AND evidence_text.notes IS evidence.notes"),
              count_of(settings, "SELECT COUNT(*) FROM evidence"))
        << label;
}

// The literal runs between wildcards become quoted phrases joined by AND, and shorter runs are
// dropped. "%img_42%.jpg%" keeps "img" and ".jpg" but loses "42", so the query only narrows the
// rows and cannot stand in for the LIKE terms. No usable run gives no query at all.
TEST(EvidenceSearch, TheSearchIndexQueryTakesRunsOfThreeCharactersOrMore) {
    struct Case {
        std::string pattern;
        std::optional<std::string> query;
    };
    // Length is counted in characters and not bytes: the pattern with one accented letter and a
    // "t" has three bytes but only two characters, so it is refused. A quote within a phrase is
    // doubled. Invalid UTF-8 and an embedded NUL give no query, the latter even beside runs of
    // three, and its string needs an explicit length because a literal would end at the NUL.
    const Case cases[] = {
        {"%abc%", R"("abc")"},
        {"%ab%", std::nullopt},
        {"%_%", std::nullopt},
        {"%a_b%c%", std::nullopt},
        {"%img_42%.jpg%", R"("img" AND ".jpg")"},
        {"%ab\"cd%", R"("ab""cd")"},
        {"%\xc3\xa9t\xc3\xa9%", "\"\xc3\xa9t\xc3\xa9\""},  // three characters in five bytes
        {"%\xc3\xa9t%", std::nullopt},
        {"%ab\xff%", std::nullopt},
        {std::string("%abc\0def%", 9), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(search_index_query(c.pattern), c.query) << c.pattern;
}

TEST(EvidenceSearch, AnUnderscoreIsSpelledOutWithTheCharactersTheIndexHoldsAfterItsPrefix) {
    // What the index is taken to hold after each prefix; a prefix it lacks
    // has no characters, "ab" has too many to list.
    const std::map<std::string, std::optional<std::vector<std::string>>> held = {
        {"mg", std::vector<std::string>{"_", "x"}},
        {"cd", std::vector<std::string>{"-"}},
        {"a\"", std::vector<std::string>{"\""}},
        {"na", std::vector<std::string>{"\xc3\xaf"}},
        {"ab", std::nullopt},
    };
    // Records every prefix looked up, in order, so the test can also tell which patterns were
    // given up without a lookup.
    std::vector<std::string> asked;
    // Stands in for the index and keeps two answers apart: an empty list means that nothing
    // follows the prefix, while nullopt means that too much does.
    const CharactersAfter characters_after = [&](std::string_view prefix) {
        asked.emplace_back(prefix);
        const auto found = held.find(std::string(prefix));
        return found == held.end() ? std::vector<std::string>{} : found->second;
    };
    struct Case {
        std::string pattern;
        std::optional<std::string> query;
    };
    // For "img_42" the two characters before the "_" are "mg", and the index holds "_" and "x"
    // after them, which gives "img_42" OR "imgx42". Plain runs of three or more, such as ".jpg",
    // go in front with AND. In "ab_cd_ef" the first "_" stays a gap because too much follows "ab",
    // so the phrase starts at "cd". In the quote case both the prefix and the held character
    // contain a quote, and each is doubled.
    const Case cases[] = {
        {"%img_42%.jpg%", R"(".jpg" AND ("img_42" OR "imgx42"))"},
        {"%IMG_42%", R"(("IMG_42" OR "IMGx42"))"},  // the prefix is asked folded
        {"%ab_cd_ef%", R"(("cd-ef"))"},                // "ab" has too many characters
        {"%a\"_c%", R"(("a""""c"))"},
        {"%NA_VE%", "(\"NA\xc3\xafVE\")"},
        {"%xyz_ab%", std::nullopt},  // nothing follows "yz"
        {"%a_b%", std::nullopt},     // one character before the "_"
        {"%mg_%", std::nullopt},     // none after it
        {"%mg%42%", std::nullopt},
        {"%\xc3\xa9\xc3\xa9_x%", std::nullopt},  // a prefix the index folds beyond ASCII
        {"%mg_\xff%", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(spelled_out_index_query(c.pattern, characters_after), c.query) << c.pattern;
    // One entry per lookup, in table order. The patterns with a short prefix, nothing after the
    // "_", no "_" at all, a prefix beyond ASCII or invalid UTF-8 add none, so they are settled
    // without asking the index.
    EXPECT_EQ(asked, (std::vector<std::string>{"mg", "mg", "ab", "cd", "a\"", "na", "yz"}));

    // A long pattern has only its first four "_" tried.
    asked.clear();
    // The fifth prefix, "mg", is one that could have been spelled out, yet the result is nullopt:
    // the four before it have used up the tries although none of them led to anything.
    EXPECT_EQ(spelled_out_index_query("%pq_1%rs_2%tu_3%vw_4%mg_5%", characters_after), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::string>{"pq", "rs", "tu", "vw"}));
}

// Every pattern gives the rows that the plain LIKE terms give, in the list's
// order, whether it goes through the search index or tests every row.
TEST(EvidenceSearch, GivesWhatTheLikeTermsGive) {
    TestApp app;
    // SQLite's LIKE ignores case for ASCII letters only, so the accented rows differ in ways that
    // an index folding more widely would miss unless LIKE has the last word. The literal with the
    // NUL is split in two because "\042" in one piece would be read as a single octal escape.
    const Json rows[] = {
        {{"file_name", "IMG_4242.JPG"}, {"tags", "harbour"}, {"notes", "Seen near the Warehouse."}},
        {{"file_name", "img_4242.jpg"}, {"tags", ""}, {"notes", nullptr}},
        {{"file_name", "imgX42.jpg"}, {"tags", nullptr}, {"notes", ""}},
        {{"file_name", "VID_1.mp4"}, {"tags", "warehouse, night"}, {"notes", "note with 100% sure"}},
        {{"file_name", "caf\xc3\xa9.png"}, {"tags", "CAF\xc3\x89"}, {"notes", "\xc3\xa9t\xc3\xa9 \xc3\x89T\xc3\x89"}},
        {{"file_name", ""}, {"tags", ""}, {"notes", ""}},
        {{"file_name", "a\"b\"c.txt"}, {"tags", "x_y"}, {"notes", "quote ' here"}},
        {{"file_name", "abcabc"}, {"tags", "ABC"}, {"notes", "aBc"}, {"media_type", "video"}},
        {{"file_name", "aaab.gif"}, {"tags", "x"}, {"notes", "ends with PNG"}},
        {{"file_name", "na\xc3\xafve.txt"}, {"tags", "IMG-42"}, {"notes", "NA\xc3\x8fVE"}},
        {{"file_name", "z.bin"}, {"tags", std::string("mg\0" "42", 5)}, {"notes", ""}},  // LIKE stops at the NUL
        // More characters follow "pq" than are spelled out; only the last one is followed by "!".
        {{"file_name", "pq_many.txt"}, {"tags", "pqa pqb pqc pqd pqe pqf pqg pqh pqi pqj pqk pql pqm pqn pqo pqp pqq!"}},
    };
    int second = 10;
    for (Json row : rows) {
        // Integer division gives 10 and 11 the same second, 5, and 12 and 13 the next, so within
        // each pair only the id decides the order.
        row["added_at"] = "2026-01-01T00:00:" + std::to_string(second++ / 2);  // pairs share added_at
        if (!row.contains("media_type")) row["media_type"] = "image";
        plant_evidence(app.settings(), row);
    }
    const std::string patterns[] = {
        "img", "IMG_4242", "img_4242", "Img%.jpg", "4242.j", "warehouse", "WAREHOUSE", "ware%house", "100%",
        "%", "_", "__", "ab", "x_y", "abc", "bca", "abc%abc", "caf\xc3\xa9", "CAF\xc3\xa9", "caf\xc3\x89",
        "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "\xc3\xa9T\xc3\xa9", "a\"b", "\"b\"", "quote '", "' here",
        "nothing-matches", "jpg_", "_jpg", "%%%", "a%b%c", "near the", "NEAR THE wAREHOUSE", "sure",
        "aab", "aaB.G", "with png", "h PNG", "s_with", "%pn%", "ith%png", "b.gif%",
        // A "_" spelled out through the index's trigrams, in either case and past the ASCII letters.
        "mg_42", "MG_4", "Mg_4242.", "ca_\xc3\xa9", "na_ve", "NA_VE", "a\"_\"c", "xy_z", "mg_42%pg", "pq_!",
    };
    // Each pattern is tried three ways against the plain LIKE answer: the whole list through a
    // direct call, then pages of all media types, and then pages of the images alone.
    for (const std::string& q : patterns) {
        const std::vector<std::int64_t> all = like_ids(app.settings(), q);
        EXPECT_EQ(searched_ids(app.settings(), q), all) << q;
        // Pages, counted in one walk when the search index cannot narrow the
        // rows, are slices of the whole answer, with its total; so are the
        // pages of the image rows alone.
        std::vector<std::int64_t> images;
        // Walking the reference ids in order and keeping those of images leaves the narrowed list
        // in the same order. The query selects the comparison itself, which is 1 or 0, instead of
        // counting rows.
        for (std::int64_t id : all) {
            if (count_of(app.settings(), "SELECT media_type = 'image' FROM evidence WHERE id = " + std::to_string(id))) {
                images.push_back(id);
            }
        }
        // An empty media type means that the parameter is not sent, so one loop serves both the
        // plain and the filtered search.
        for (const auto& [media_type, whole] : {std::pair{std::string(), all}, std::pair{std::string("image"), images}}) {
            // Four matches give pages 0 to 2, where page 2 holds the one left over. With exactly
            // three matches page 2 is empty but must still report a total of 3.
            for (int page = 0; page <= static_cast<int>(whole.size()) / 3 + 1; ++page) {
                httplib::Params params{{"q", q}, {"per_page", "3"}, {"page", std::to_string(page)}};
                if (!media_type.empty()) params.emplace("media_type", media_type);
                const Json reply = get_json(app, "/api/evidence", params);
                const std::size_t first = std::max(0, (page - 1) * 3);
                std::vector<std::int64_t> expected;
                for (std::size_t at = first; at < whole.size() && at < first + 3; ++at) expected.push_back(whole[at]);
                EXPECT_EQ(ids_of(reply["items"]), expected) << q << " " << media_type << " page " << page;
                EXPECT_EQ(reply["total"], whole.size()) << q << " " << media_type;
            }
        }
    }
    // Only the "abcabc" row is a video. The three jpg files are all images and one has its
    // extension in capitals, so the count of 3 also relies on case being ignored.
    EXPECT_EQ(searched_ids(app.settings(), "abc", "video").size(), 1u);
    EXPECT_EQ(searched_ids(app.settings(), "jpg", "image").size(), 3u);
    EXPECT_TRUE(searched_ids(app.settings(), "jpg", "video").empty());

    // Pages of an indexed search follow the same order and count.
    const Json page = get_json(app, "/api/evidence", {{"q", "jpg"}, {"per_page", "2"}, {"page", "2"}});
    const std::vector<std::int64_t> all = like_ids(app.settings(), "jpg");
    // Stops the test here if the count is off, because the next line reads the third element.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(ids_of(page["items"]), std::vector<std::int64_t>{all[2]});
    EXPECT_EQ(page["total"], 3);
    expect_search_index_in_step(app.settings(), "planted");
}

// Follows one word through the index as it moves from row to row. A changed text must take the
// place of the old one in the index, and a deleted row must leave nothing behind.
TEST(EvidenceSearch, TheIndexFollowsChangesAndDeletions) {
    TestApp app;
    const std::int64_t first = plant_evidence(app.settings(), {{"file_name", "one.jpg"}, {"tags", "alpha"}});
    const std::int64_t second = plant_evidence(app.settings(), {{"file_name", "two.jpg"}, {"notes", "bravo"}});
    EXPECT_EQ(searched_ids(app.settings(), "alpha"), std::vector<std::int64_t>{first});

    EXPECT_EQ(put_json(app, "/api/evidence/" + std::to_string(first), R"({"tags":"charlie","notes":null})"), 200);
    EXPECT_TRUE(searched_ids(app.settings(), "alpha").empty());
    EXPECT_EQ(searched_ids(app.settings(), "charlie"), std::vector<std::int64_t>{first});
    // "alphabet" contains "alpha", so the search must now find the second item by its notes, and
    // not the first, whose tags no longer hold the word.
    EXPECT_EQ(put_json(app, "/api/evidence/" + std::to_string(second), R"({"notes":"alphabet"})"), 200);
    EXPECT_EQ(searched_ids(app.settings(), "alpha"), std::vector<std::int64_t>{second});
    expect_search_index_in_step(app.settings(), "changed");

    auto client = app.client();
    auto deleted = client.Delete("/api/evidence/" + std::to_string(second));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
    EXPECT_TRUE(searched_ids(app.settings(), "alpha").empty());
    expect_search_index_in_step(app.settings(), "deleted");
}

TEST(EvidenceDetail, DecodesJsonColumnsAndListsFrames) {
    TestApp app;
    const std::int64_t video = plant_evidence(app.settings(), {{"media_type", "video"},
                                                               {"metadata_json", R"({"Make":"Cam","n":[1,2]})"},
                                                               {"stripping_indicators", R"(["Edited."])"}});
    // Frames are planted out of order, so the detail reply has to sort them by frame number for
    // the first to be 0 and the last 30.
    for (int frame : {30, 0, 10}) {
        plant_row(app.settings(), "extracted_frames",
                  {{"evidence_id", video}, {"frame_number", frame}, {"file_path", std::to_string(video) + "/f.jpg"}});
    }
    // An item with a NULL where JSON is expected and text that does not parse: the first must come
    // back as an empty object and the second as the plain string.
    const std::int64_t imported =
        plant_evidence(app.settings(), {{"metadata_json", nullptr}, {"stripping_indicators", "not json"}});

    const Json detail = get_json(app, "/api/evidence/" + std::to_string(video));
    EXPECT_EQ(detail["metadata_json"], Json::parse(R"({"Make":"Cam","n":[1,2]})"));
    EXPECT_EQ(detail["stripping_indicators"], Json::parse(R"(["Edited."])"));
    ASSERT_EQ(detail["frames"].size(), 3u);
    EXPECT_EQ(detail["frames"][0]["frame_number"], 0);
    EXPECT_EQ(detail["frames"][2]["frame_number"], 30);
    // Fixes the number of members a frame has in the reply, so a member added to it must change
    // this as well.
    EXPECT_EQ(detail["frames"][0].size(), 6u);

    const Json other = get_json(app, "/api/evidence/" + std::to_string(imported));
    EXPECT_EQ(other["metadata_json"], Json::object());
    EXPECT_EQ(other["stripping_indicators"], "not json");  // kept as stored rather than lost
    EXPECT_EQ(other["frames"], Json::array());

    EXPECT_EQ(get_json(app, "/api/evidence/999", {}, 404), Json({{"error", "Not found"}}));
}

TEST(EvidenceUpdate, ChangesOnlyThePresentMembers) {
    TestApp app;
    const std::int64_t suspect = plant_row(app.settings(), "suspects", Json{{"name", "S"}});
    const std::string linked = std::to_string(suspect);
    // One request body, the status it must get and the state of the row afterwards. Refused bodies
    // are listed with the original values, since a failure may leave no part of the update behind.
    struct Case {
        std::string body;
        int status;
        Json expected;  // suspect_id, tags, notes afterwards
    };
    // A member that is absent leaves its column alone, while an explicit null clears it. Members
    // other than the three that can be edited are passed over without an error. The unknown
    // suspect 999 comes with new tags, and neither may be stored. A body that is not a JSON object
    // is refused with 400, while an object with a nested value for a text column fails with 500.
    const Case cases[] = {
        {R"({"tags":"t2"})", 200, {suspect, "t2", "n"}},
        {R"({"suspect_id":null})", 200, {nullptr, "t", "n"}},
        {R"({})", 200, {suspect, "t", "n"}},
        {R"({"notes":"new","other":"ignored","file_name":"x"})", 200, {suspect, "t", "new"}},
        {R"({"suspect_id":")" + linked + R"("})", 200, {suspect, "t", "n"}},  // text stored as the number
        {R"({"suspect_id":999,"tags":"lost"})", 500, {suspect, "t", "n"}},
        {R"({"tags":{"a":1}})", 500, {suspect, "t", "n"}},
        {R"({"notes":["a"]})", 500, {suspect, "t", "n"}},
        {R"([1,2])", 400, {suspect, "t", "n"}},
        {R"(not json)", 400, {suspect, "t", "n"}},
        {"", 400, {suspect, "t", "n"}},
    };
    for (const Case& c : cases) {
        // Every case gets its own row, so its expected values always start from the suspect, "t"
        // and "n".
        const std::int64_t id =
            plant_evidence(app.settings(), {{"suspect_id", suspect}, {"tags", "t"}, {"notes", "n"}});
        EXPECT_EQ(put_json(app, "/api/evidence/" + std::to_string(id), c.body), c.status) << c.body;
        const Json row = rows_of(app.settings(), "SELECT suspect_id, tags, notes, file_name FROM evidence WHERE id = " +
                                                     std::to_string(id))[0];
        EXPECT_EQ(Json({row["suspect_id"], row["tags"], row["notes"]}), c.expected) << c.body;
        EXPECT_EQ(row["file_name"], "planted.jpg");
    }

    const std::int64_t before = count_of(app.settings(), "SELECT COUNT(*) FROM evidence");
    // An update of an id that does not exist answers 200 and creates no row, unlike reading one,
    // which gives 404.
    EXPECT_EQ(put_json(app, "/api/evidence/99999", R"({"tags":"x"})"), 200);
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM evidence"), before);
}

// An analysed video with every file and dependent row it can own.
std::int64_t plant_analysed_video(const TestApp& app, const std::string& stored_name) {
    const Settings& settings = app.settings();
    const std::int64_t id = plant_evidence(settings, {{"file_path", stored_name}, {"media_type", "video"}});
    // Thumbnail, frames and preview are found through the id and only the upload through the
    // stored name, so the row has to be planted before the other files can be named.
    const std::string name = std::to_string(id);
    write_file(settings.upload_dir / stored_name, "video bytes");
    write_file(thumbnail_path(settings, id), "jpeg");
    write_file(settings.frames_dir / name / "frame_0000.jpg", "jpeg");
    write_file(settings.preview_dir / (name + ".mp4"), "mp4");
    plant_row(settings, "extracted_frames", {{"evidence_id", id}, {"file_path", name + "/frame_0000.jpg"}});
    plant_row(settings, "forensic_results", {{"evidence_id", id}, {"analysis_type", "scene"}});
    plant_row(settings, "audio_fingerprints", {{"evidence_id", id}});
    plant_row(settings, "scene_signatures", {{"evidence_id", id}});
    return id;
}

// Adds up the evidence row itself and the rows that refer to it, with comparisons counted from
// either side. An item from plant_analysed_video gives 5: itself, a frame, a forensic result, an
// audio fingerprint and a scene signature, while each comparison adds one.
std::int64_t rows_naming(const Settings& settings, std::int64_t id) {
    const std::string n = std::to_string(id);
    std::int64_t total = 0;
    for (const std::string sql :
         {"SELECT COUNT(*) FROM evidence WHERE id = " + n,
          "SELECT COUNT(*) FROM extracted_frames WHERE evidence_id = " + n,
          "SELECT COUNT(*) FROM comparisons WHERE evidence_id_a = " + n + " OR evidence_id_b = " + n,
          "SELECT COUNT(*) FROM forensic_results WHERE evidence_id = " + n,
          "SELECT COUNT(*) FROM audio_fingerprints WHERE evidence_id = " + n,
          "SELECT COUNT(*) FROM scene_signatures WHERE evidence_id = " + n}) {
        total += count_of(settings, sql);
    }
    return total;
}

TEST(EvidenceDelete, RemovesFilesRowsAndCascades) {
    TestApp app;
    const Settings& settings = app.settings();
    const std::int64_t video = plant_analysed_video(app, "20260101_000000_clip.mp4");
    const std::int64_t other = plant_analysed_video(app, "20260101_000000_other.mp4");
    // The video stands once on each side of a comparison, so both columns have to lead to the
    // row's removal. The other item therefore drops from 7 rows to 5.
    plant_row(settings, "comparisons", {{"evidence_id_a", video}, {"evidence_id_b", other}});
    plant_row(settings, "comparisons", {{"evidence_id_a", other}, {"evidence_id_b", video}});
    const std::string name = std::to_string(video);

    auto client = app.client();
    auto result = client.Delete("/api/evidence/" + name);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(TestApp::json_of(result), Json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(settings.upload_dir / "20260101_000000_clip.mp4"));
    EXPECT_FALSE(fs::exists(thumbnail_path(settings, video)));
    EXPECT_FALSE(fs::exists(settings.frames_dir / name));
    EXPECT_FALSE(fs::exists(settings.preview_dir / (name + ".mp4")));
    EXPECT_EQ(rows_naming(settings, video), 0);

    // The other item keeps everything but the comparisons it shared.
    EXPECT_TRUE(fs::exists(settings.upload_dir / "20260101_000000_other.mp4"));
    EXPECT_TRUE(fs::exists(thumbnail_path(settings, other)));
    EXPECT_EQ(rows_naming(settings, other), 5);

    // Deleting the same id again finds nothing and still answers 200, so a repeated request is no
    // error.
    result = client.Delete("/api/evidence/" + name);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// Two rows name one upload in different spellings, "shared.jpg" and "./shared.jpg", so comparing
// the stored texts would not reveal that it is shared. The file has to stay until the last row
// naming it is deleted.
TEST(EvidenceDelete, KeepsAnUploadAnotherRowStillNames) {
    TestApp app;
    const Settings& settings = app.settings();
    const fs::path upload = settings.upload_dir / "shared.jpg";
    write_file(upload, "bytes");
    const std::int64_t first = plant_evidence(settings, {{"file_path", "shared.jpg"}});
    const std::int64_t second = plant_evidence(settings, {{"file_path", "./shared.jpg"}});
    auto client = app.client();

    ASSERT_EQ(client.Delete("/api/evidence/" + std::to_string(first))->status, 200);
    EXPECT_TRUE(fs::exists(upload));
    ASSERT_EQ(client.Delete("/api/evidence/" + std::to_string(second))->status, 200);
    EXPECT_FALSE(fs::exists(upload));
    EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM evidence"), 0);
}

TEST(EvidenceDelete, NamesOutsideTheUploadFolderRemoveNoFile) {
    TestApp app;
    const Settings& settings = app.settings();
    const fs::path outside = settings.base_dir / "outside.txt";
    write_file(outside, "keep");
    fs::create_directories(settings.base_dir / "elsewhere");
    write_file(settings.base_dir / "elsewhere" / "linked.txt", "keep");
    // The link lies inside the upload folder but leads out of it, so "link/linked.txt" looks like
    // an inner path until the link is resolved.
    fs::create_directory_symlink(settings.base_dir / "elsewhere", settings.upload_dir / "link");
    auto client = app.client();
    // Covers a parent step, an absolute path, a way out through a link, an empty name and a file
    // that does not exist. The row must go in each case, because a stored name that removes no
    // file is not a reason to refuse the deletion.
    for (const std::string stored : {std::string("../outside.txt"), outside.string(), std::string("link/linked.txt"),
                                     std::string(""), std::string("missing.jpg")}) {
        const std::int64_t id = plant_evidence(settings, {{"file_path", stored}});
        EXPECT_EQ(client.Delete("/api/evidence/" + std::to_string(id))->status, 200) << stored;
        EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM evidence WHERE id = " + std::to_string(id)), 0);
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(settings.base_dir / "elsewhere" / "linked.txt"));
}

TEST(EvidenceDelete, AFileThatCannotBeRemovedKeepsEveryRow) {
    TestApp app;
    const Settings& settings = app.settings();
    const std::int64_t video = plant_analysed_video(app, "stuck.mp4");
    // A folder with content where the preview belongs cannot be removed as a file.
    const fs::path preview = settings.preview_dir / (std::to_string(video) + ".mp4");
    // The plain file has to go first so that a folder can take its name. Its content matters,
    // since fs::remove would take away an empty folder without an error.
    fs::remove(preview);
    write_file(preview / "inside", "x");

    auto client = app.client();
    auto result = client.Delete("/api/evidence/" + std::to_string(video));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_TRUE(TestApp::json_of(result).contains("error"));
    // All five rows remain, the evidence row and its dependents alike, so the item is still listed
    // and the deletion can be asked for again.
    EXPECT_EQ(rows_naming(settings, video), 5);
}

}  // namespace
}  // namespace quill::testing
