/*
 * Plants rows straight into a case database, asks the running app for its dashboard, map, timeline
 * and hash lookup over HTTP, and compares the JSON answers with literals or with plain SQL run
 * over the same rows. Each test builds its own TestApp, so rows and ids are not shared between
 * tests. For the kept counts, two functions recount from the evidence rows and two others collect
 * what the app serves under the same member names, so whole objects can be compared after every
 * change. Some tests take the counting triggers, view or table apart by SQL and then call init_db
 * again, which stands for the next start of the program on that case.
 */
#include <gtest/gtest.h>

#include "store/schema.h"
#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

// A bad status is recorded with EXPECT, not ASSERT, so the caller goes on and json_of is handed
// the failed result too; the path in the message tells which request it was. Tests that await
// another status use the client directly instead.
Json get_json(const TestApp& app, const std::string& path, const httplib::Params& params = {}) {
    auto client = app.client();
    auto result = client.Get(path, params, httplib::Headers{});
    EXPECT_TRUE(result && result->status == 200) << path;
    return TestApp::json_of(result);
}

// Keeps the order of the rows, so comparing the result with a list checks both which rows came and
// how they were sorted.
std::vector<std::int64_t> ids_of(const Json& rows) {
    std::vector<std::int64_t> ids;
    for (const Json& row : rows) ids.push_back(row["id"].get<std::int64_t>());
    return ids;
}

TEST(Overview, AnEmptyCaseAnswersZerosAndEmptyLists) {
    TestApp app;
    const Json dashboard = get_json(app, "/api/dashboard");
    const Json expected = Json::parse(R"({"evidence_count":0,"suspect_count":0,"gps_count":0,"stripped_count":0,
        "image_count":0,"video_count":0,"total_size":0,"total_duration":0,"recent":[],"cameras":[],"codecs":[]})");
    EXPECT_EQ(dashboard, expected);
    // The names are also gathered into lists and compared, which pins the sequence in which the
    // members are served and not just their values.
    std::vector<std::string> order;
    for (const auto& [key, value] : dashboard.items()) order.push_back(key);
    std::vector<std::string> expected_order;
    for (const auto& [key, value] : expected.items()) expected_order.push_back(key);
    EXPECT_EQ(order, expected_order);

    EXPECT_EQ(get_json(app, "/api/gps"), Json::array());
    EXPECT_EQ(get_json(app, "/api/timeline"), Json::array());
    EXPECT_EQ(get_json(app, "/api/hash_lookup", {{"hash", "abc"}}), Json::array());
}

// Eight described rows and four bare ones make twelve pieces of evidence, two more than the recent
// list shows. The expected figures follow from the table: sizes 100 + 20 = 120, and video
// durations 1.5 + 2.25 = 3.75, with the image's 99.0 left out.
TEST(Overview, DashboardCountsSumsAndTopLists) {
    TestApp app;
    const Settings& settings = app.settings();
    plant_row(settings, "suspects", {{"name", "S"}});
    const Json rows[] = {
        {{"media_type", "image"}, {"camera_make", "M"}, {"camera_model", "N"}, {"has_gps", 1}, {"file_size", 100}},
        {{"media_type", "image"}, {"camera_make", "M"}, {"camera_model", "N"}, {"stripping_detected", 1}},
        {{"media_type", "image"}, {"camera_make", "M"}, {"camera_model", ""}, {"duration", 99.0}},
        {{"media_type", "image"}, {"camera_make", ""}, {"camera_model", "N"}},
        {{"media_type", "video"}, {"codec", "h264"}, {"duration", 1.5}, {"file_size", 20}},
        {{"media_type", "video"}, {"codec", "h264"}, {"duration", 2.25}},
        {{"media_type", "video"}, {"codec", "hevc"}},
        {{"media_type", "other"}},
    };
    std::vector<std::int64_t> ids;
    // Starting at 10 keeps the seconds at two digits for all twelve rows (10 to 21), so the
    // timestamps sort as text in planting order without padding.
    int second = 10;
    // The row is taken by copy because added_at is written into it before planting.
    for (Json row : rows) {
        row["added_at"] = "2026-01-01T00:00:" + std::to_string(second++);
        ids.push_back(plant_evidence(settings, row));
    }
    // Rows with nothing but a date still count as evidence and fill the recent list, but add
    // nothing to the sums, cameras or codecs.
    for (int extra = 0; extra < 4; ++extra) {
        ids.push_back(plant_evidence(settings, {{"added_at", "2026-01-01T00:00:" + std::to_string(second++)}}));
    }

    const Json dashboard = get_json(app, "/api/dashboard");
    EXPECT_EQ(dashboard["evidence_count"], 12);
    EXPECT_EQ(dashboard["suspect_count"], 1);
    EXPECT_EQ(dashboard["gps_count"], 1);
    EXPECT_EQ(dashboard["stripped_count"], 1);
    EXPECT_EQ(dashboard["image_count"], 4);
    EXPECT_EQ(dashboard["video_count"], 3);
    EXPECT_EQ(dashboard["total_size"], 120);
    EXPECT_EQ(dashboard["total_duration"], 3.75);  // an image's duration never counts
    // The camera name is make, a space, then model, so an empty model leaves "M " with its
    // trailing space as a group of its own. The row with an empty make is left out although it has
    // a model.
    EXPECT_EQ(dashboard["cameras"], Json::parse(R"([{"camera":"M N","count":2},{"camera":"M ","count":1}])"));
    EXPECT_EQ(dashboard["codecs"], Json::parse(R"([{"codec":"h264","count":2},{"codec":"hevc","count":1}])"));

    const Json& recent = dashboard["recent"];
    // The size must hold before the list is indexed. Of ids[0] to ids[11] the newest ten are
    // served, so the list starts at ids[11] and ends at ids[2].
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(ids_of(recent).front(), ids.back());
    EXPECT_EQ(ids_of(recent).back(), ids[2]);
    std::vector<std::string> members;
    for (const auto& [key, value] : recent[0].items()) members.push_back(key);
    EXPECT_EQ(members,
              (std::vector<std::string>{"id", "file_name", "media_type", "added_at", "suspect_id", "duration"}));
}

// The two sums are those of their plain statements to the last bit, with
// durations whose sum depends on the order they are added in, and the order
// of the members stays as it was.
TEST(Overview, DashboardSumsAreThoseOfThePlainStatements) {
    TestApp app;
    const Settings& settings = app.settings();
    // Neighbouring doubles near 1e16 are 2 apart, so in plain double addition 0.1 + 1e16 is 1e16
    // again, and the later -1e16 leaves 0 rather than 0.1. Adding the same values in another order
    // gives another total.
    const double durations[] = {0.1, 1e16, 0.2, -1e16, 0.3, 7.7, 1.0 / 3.0, 2.5e-7};
    int index = 0;
    for (double duration : durations) {
        // Every third row is an image, which takes 0.2 and 7.7 out of the video sum while their
        // file sizes still count.
        plant_evidence(settings, {{"media_type", index % 3 == 2 ? "image" : "video"},
                                  {"duration", duration},
                                  {"file_size", 1000003 * (index + 1)}});
        ++index;
    }
    // SUM skips a NULL, so this row must leave the total duration as it was.
    plant_evidence(settings, {{"media_type", "video"}, {"duration", nullptr}});
    const Json dashboard = get_json(app, "/api/dashboard");
    const Json plain = rows_of(settings, "SELECT COALESCE(SUM(duration),0) AS d FROM evidence WHERE media_type='video'");
    // Compared for exact equality, not nearness: a total that was added up in a different order
    // may differ in its last bits and must fail here.
    EXPECT_EQ(dashboard["total_duration"], plain[0]["d"]);
    // The size as SUM gives it, in value and kind: sizes that are not whole
    // numbers make it a real number; once they are gone it is whole again.
    const auto total_size_is_plain = [&](const std::string& when) {
        const Json plain_size = rows_of(settings, "SELECT COALESCE(SUM(file_size),0) AS s FROM evidence");
        const Json served = get_json(app, "/api/dashboard")["total_size"];
        EXPECT_EQ(served, plain_size[0]["s"]) << when;
        // JSON equality treats 5 and 5.0 as equal, so the kind of number needs a check of its own.
        EXPECT_EQ(served.is_number_float(), plain_size[0]["s"].is_number_float()) << when;
    };
    total_size_is_plain("whole numbers");
    // SQL's SUM turns real as soon as one input is neither an integer nor NULL. So 2.5 and the
    // text "large" each make the total a real number, while NULL is skipped and leaves it whole.
    // Setting the row to 77 takes the odd value away again, and the served total has to follow in
    // both directions.
    for (const Json& size : {Json(2.5), Json("large"), Json(nullptr)}) {
        const std::int64_t odd = plant_evidence(settings, {{"media_type", "image"}, {"file_size", size}});
        total_size_is_plain("with " + size.dump());
        change_rows(settings, "UPDATE evidence SET file_size = 77 WHERE id = " + std::to_string(odd));
        total_size_is_plain("after " + size.dump() + " became 77");
    }
    // This and the deletion below count on the first evidence row of a fresh case having id 1.
    // They take a size from number to text, then remove a row whose size is text.
    change_rows(settings, "UPDATE evidence SET file_size = 'x' WHERE id = 1");
    total_size_is_plain("after an update to text");
    change_rows(settings, "DELETE FROM evidence WHERE id = 1");
    total_size_is_plain("after deleting that row");

    std::vector<std::string> members;
    for (const auto& [key, value] : dashboard.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"evidence_count", "suspect_count", "gps_count", "stripped_count",
                                                 "image_count", "video_count", "total_size", "total_duration", "recent",
                                                 "cameras", "codecs"}));
}

// Sizes whose sum outgrows 64 bits fail the dashboard as SUM fails; once the
// sum fits again it is read from the rows, and a case that is opened with
// such a sum keeps failing the same way rather than giving a wrong one.
TEST(Overview, ASizeSumPast64BitsIsNeverGivenWrong) {
    TestApp app;
    const Settings& settings = app.settings();
    // One such size fits in 64 bits, but two add up to 2^63, one more than the largest signed
    // value, and SUM then raises an error instead of wrapping round.
    const std::int64_t huge = std::int64_t{1} << 62;
    plant_evidence(settings, {{"file_size", huge}});
    const std::int64_t second = plant_evidence(settings, {{"file_size", huge}});
    auto client = app.client();
    const auto failed = client.Get("/api/dashboard");
    // Tells a missing reply from an error reply: the server must answer, and answer with 500.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);

    // A counting trigger of an earlier form, replaced at start, when the sum is taken from the rows.
    change_rows(settings,
                "DROP TRIGGER evidence_counts_insert; CREATE TRIGGER evidence_counts_insert AFTER INSERT ON evidence "
                "BEGIN INSERT INTO evidence_counts (kind, key, count) VALUES ('all', '', 1) "
                "ON CONFLICT DO UPDATE SET count = count + excluded.count; END");
    // Start-up has to get through this case without failing, even though the sum it would take
    // from the rows does not fit; the error belongs to the dashboard request alone.
    init_db(settings.db_path);
    const auto still_failed = client.Get("/api/dashboard");
    ASSERT_TRUE(still_failed);
    EXPECT_EQ(still_failed->status, 500);

    // With one row gone the sum is 2^62 and fits. The dashboard must recover without another
    // start, and give the exact integer instead of a rounded real number.
    change_rows(settings, "DELETE FROM evidence WHERE id = " + std::to_string(second));
    const Json dashboard = get_json(app, "/api/dashboard");
    EXPECT_EQ(dashboard["total_size"], huge);
    EXPECT_TRUE(dashboard["total_size"].is_number_integer());
}

// The dashboard as the evidence rows themselves give it, counted row by row.
Json dashboard_counted_from_rows(const Settings& settings) {
    // An aggregate without GROUP BY gives one row even for an empty table, so index 0 exists. The
    // plain return type copies the value out of the temporary result.
    const auto scalar = [&](const char* sql) { return rows_of(settings, sql)[0]["value"]; };
    // Holds the same eight members as dashboard_counts, in the same sequence; a member added to
    // one has to be added to the other. Joining a NULL model gives a NULL camera, so rows with a
    // make and no model fall into one NULL group, and a NULL make fails the != '' test. Ties in
    // count have no second sort key, so the served lists must break them as these statements do.
    return Json{
        {"evidence_count", scalar("SELECT COUNT(*) AS value FROM evidence")},
        {"gps_count", scalar("SELECT COUNT(*) AS value FROM evidence WHERE has_gps=1")},
        {"stripped_count", scalar("SELECT COUNT(*) AS value FROM evidence WHERE stripping_detected=1")},
        {"image_count", scalar("SELECT COUNT(*) AS value FROM evidence WHERE media_type='image'")},
        {"video_count", scalar("SELECT COUNT(*) AS value FROM evidence WHERE media_type='video'")},
        {"total_size", scalar("SELECT COALESCE(SUM(file_size),0) AS value FROM evidence")},
        {"cameras", rows_of(settings, "SELECT camera_make||' '||camera_model as camera,COUNT(*) as count FROM evidence "
                                      "WHERE camera_make!='' GROUP BY camera ORDER BY count DESC LIMIT 10")},
        {"codecs", rows_of(settings, "SELECT codec,COUNT(*) as count FROM evidence WHERE codec!='' GROUP BY codec "
                                     "ORDER BY count DESC LIMIT 10")},
    };
}

// The timeline's counts and span totals as the rows themselves give them.
Json timeline_counted_from_rows(const Settings& settings) {
    // Takes the first date that is filled in: NULLIF turns an empty text into NULL so that
    // COALESCE moves on from original to creation to modify date.
    const std::string sort_date =
        "CAST(COALESCE(NULLIF(original_date, ''), NULLIF(creation_date, ''), modify_date) AS TEXT)";
    const std::string dated =
        "(COALESCE(original_date, '') != '' OR COALESCE(creation_date, '') != '' OR COALESCE(modify_date, '') != '')";
    // The first ten characters with colons turned into dashes are the day, so "2020:03:04
    // 10:00:00" and "2020-03-04T10:00:00" both give "2020-03-04". The GLOB accepts either
    // separator and leaves out texts such as "yesterday".
    const std::string keys = "SELECT replace(substr(sort_date, 1, 10), ':', '-') AS day_key FROM (SELECT " + sort_date +
                             " AS sort_date FROM evidence WHERE " + dated +
                             ") WHERE sort_date GLOB '[0-9][0-9][0-9][0-9][-:][0-9][0-9][-:][0-9][0-9]*'";
    Json counted = Json::object();
    // Coarser periods are prefixes of the day: "2020-03-04" cut to 4, 7 or 10 characters gives its
    // year, month or day.
    for (const auto& [unit, length] : {std::pair{"year", 4}, {"month", 7}, {"day", 10}}) {
        counted[unit] = rows_of(settings, "SELECT substr(day_key, 1, " + std::to_string(length) +
                                              ") AS period, COUNT(*) AS count FROM (" + keys +
                                              ") GROUP BY period ORDER BY period");
    }
    counted["dated"] = count_of(settings, "SELECT COUNT(*) FROM evidence WHERE " + dated);
    // Both ends of the range are inclusive. "2020-03-04" sorts after its own prefix "2020-03", so
    // the lower end works as a text comparison; the upper end compares the year alone, otherwise
    // "2021-07-01" would sort after "2021" and be lost.
    counted["2020-03 to 2021"] =
        count_of(settings, "SELECT COUNT(*) FROM (" + keys + ") WHERE day_key >= '2020-03' AND substr(day_key, 1, 4) <= '2021'");
    // Rows that have a date whose leading text is not a day: dated ones less those with a day key.
    counted["unrecognised"] = counted["dated"].get<std::int64_t>() - count_of(settings, "SELECT COUNT(*) FROM (" + keys + ")");
    return counted;
}

// Collects the served figures under the member names timeline_counted_from_rows uses. The item
// requests ask for one entry with limit 1 because their total, which has to cover all matches and
// not just the page, is the part compared.
Json timeline_counts_served(const TestApp& app) {
    Json served = Json::object();
    for (const char* unit : {"year", "month", "day"}) {
        served[unit] = get_json(app, "/api/timeline/counts", {{"unit", unit}})["periods"];
    }
    served["dated"] = get_json(app, "/api/timeline/counts")["dated"];
    served["2020-03 to 2021"] =
        get_json(app, "/api/timeline/items", {{"from", "2020-03"}, {"to", "2021"}, {"limit", "1"}})["total"];
    served["unrecognised"] = get_json(app, "/api/timeline/items", {{"form", "unrecognised"}, {"limit", "1"}})["total"];
    return served;
}

// Drops the dashboard members that dashboard_counted_from_rows does not work out: the suspect
// count, the total duration and the recent list.
Json dashboard_counts(const TestApp& app) {
    Json dashboard = get_json(app, "/api/dashboard");
    Json counts = Json::object();
    for (const char* key :
         {"evidence_count", "gps_count", "stripped_count", "image_count", "video_count", "total_size", "cameras",
          "codecs"}) {
        counts[key] = dashboard[key];
    }
    return counts;
}

TEST(Overview, DashboardAndTimelineCountsStayTrueThroughInsertsUpdatesAndDeletes) {
    TestApp app;
    const Settings& settings = app.settings();
    // Twelve cameras, ties among them, a camera without a model (NULL), a
    // make that is empty or NULL, flags stored as text, odd media types.
    std::vector<std::int64_t> ids;
    // The different divisors mix the columns, so that one row's media type, camera, codec and
    // flags vary independently. With twelve makes and the further split by model there are more
    // cameras than the ten listed, which puts the cut-off and its ties to the test.
    for (int row = 0; row < 40; ++row) {
        Json columns{{"media_type", row % 3 == 0 ? "video" : row % 3 == 1 ? "image" : "other"},
                     {"camera_make", "Make" + std::to_string(row % 12)},
                     {"camera_model", row % 5 == 0 ? Json() : Json("M" + std::to_string(row % 4))},
                     {"codec", row % 3 == 0 ? Json(row % 2 ? "h264" : "hevc") : Json("")},
                     {"has_gps", row % 4 == 0 ? Json("1") : Json(row % 4 == 1 ? 1 : 0)},
                     {"stripping_detected", row % 6 == 0 ? 1 : 0}};
        if (row == 7) columns["camera_make"] = "";
        if (row == 8) columns["camera_make"] = nullptr;
        // Row 9 would be a video and keeps its codec h264, so it counts among the codecs but in
        // neither media type.
        if (row == 9) columns["media_type"] = nullptr;
        // Dates in both written forms, empty, missing, unreadable.
        const char* dates[] = {"2020:03:04 10:00:00", "2021-07-01T08:00:00", "", "yesterday", "2019:12:31 23:59:59"};
        // The offsets give a row three differing dates, so the fallback matters. Row 7 has an
        // empty original date and no creation date and falls back to "2020:03:04 10:00:00"; row 2
        // falls back to "yesterday" and is dated but unrecognised.
        columns["original_date"] = dates[row % 5];
        columns["creation_date"] = row % 7 == 0 ? Json() : Json(dates[(row + 1) % 5]);
        columns["modify_date"] = dates[(row + 3) % 5];
        ids.push_back(plant_evidence(settings, columns));
    }
    EXPECT_EQ(dashboard_counts(app), dashboard_counted_from_rows(settings)) << "after inserts";
    EXPECT_EQ(timeline_counts_served(app), timeline_counted_from_rows(settings)) << "after inserts";

    // Changes of every counted column, one that changes nothing counted, and
    // a change back.
    const std::string first = std::to_string(ids[0]);
    // The statements build on one another: each works on the rows as the ones before left them, so
    // an error in keeping a count is carried forward. The statement itself is the failure message.
    for (const std::string& change : std::vector<std::string>{
             "UPDATE evidence SET media_type = 'image', codec = '', has_gps = 0 WHERE id % 3 = 0",
          "UPDATE evidence SET camera_make = 'Make0', camera_model = 'M0' WHERE id % 7 = 1",
          "UPDATE evidence SET camera_model = NULL WHERE id % 11 = 2",
          "UPDATE evidence SET stripping_detected = 1, codec = 'av1' WHERE id % 5 = 3",
          "UPDATE evidence SET notes = 'seen' WHERE id % 2 = 0",
          "UPDATE evidence SET original_date = '', modify_date = '2021:07:02 00:00:00' WHERE id % 3 = 1",
          "UPDATE evidence SET creation_date = '2020-03-15T00:00:00Z' WHERE id % 4 = 2",
          "UPDATE evidence SET media_type = 'video' WHERE id = " + first,
          "DELETE FROM evidence WHERE id % 4 = 1", "DELETE FROM evidence WHERE camera_make = 'Make3'"}) {
        change_rows(settings, change);
        // Recounted after every single statement, so the first one that the kept counts do not
        // follow is named.
        EXPECT_EQ(dashboard_counts(app), dashboard_counted_from_rows(settings)) << change;
        EXPECT_EQ(timeline_counts_served(app), timeline_counted_from_rows(settings)) << change;
    }
    change_rows(settings, "DELETE FROM evidence");
    EXPECT_EQ(dashboard_counts(app), dashboard_counted_from_rows(settings)) << "after deleting every row";
    EXPECT_EQ(timeline_counts_served(app), timeline_counted_from_rows(settings)) << "after deleting every row";
    // A count that falls to zero must lose its row; keeping rows with a count of 0 would fail here
    // although the served figures would still be right.
    EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM evidence_counts"), 0);
}

TEST(Overview, AnOlderCaseHasItsCountsCountedOnce) {
    TestApp app;
    const Settings& settings = app.settings();
    // Rows 0, 3 and 6 have an empty original date; the others give months such as "2020:04:01", a
    // single digit after the 0 because row stays below 9.
    for (int row = 0; row < 9; ++row) {
        plant_evidence(settings, {{"original_date", row % 3 ? "2020:0" + std::to_string(row) + ":01 00:00:00" : ""},
                                  {"media_type", row % 2 ? "image" : "video"},
                                  {"camera_make", "Make" + std::to_string(row % 3)},
                                  {"camera_model", "X"},
                                  {"codec", row % 2 ? "" : "h264"},
                                  {"has_gps", row % 3 == 0 ? 1 : 0}});
    }
    // Taken before the late row is planted, for the comparison at the end of the test.
    const Json counted = dashboard_counted_from_rows(settings);
    // A case as it was before the tally: neither the table nor its triggers.
    change_rows(settings, "DROP TRIGGER evidence_counts_insert; DROP TRIGGER evidence_counts_delete; "
                          "DROP TRIGGER evidence_counts_update; DROP TRIGGER evidence_counts_updated; "
                          "DROP VIEW evidence_tallies; DROP TABLE evidence_counts");
    // Planted while no trigger exists, so nothing has tallied it: the next start can learn of it
    // from the evidence rows alone.
    plant_evidence(settings, {{"media_type", "image"}, {"camera_make", "Late"}});
    init_db(settings.db_path);
    init_db(settings.db_path);  // a second start counts nothing twice
    EXPECT_EQ(dashboard_counts(app), dashboard_counted_from_rows(settings));
    EXPECT_EQ(timeline_counts_served(app), timeline_counted_from_rows(settings));
    // Guards the test itself: had the late row changed none of the expected figures, counts left
    // from before it would have passed as well.
    EXPECT_NE(dashboard_counted_from_rows(settings), counted);
}

// Counting triggers of an earlier form (their own terms, one statement per
// kind or one list of kinds) are replaced at start-up; the counts they kept
// stay, and what follows is counted right.
TEST(Overview, EarlierCountingTriggersAreReplacedAndTheirCountsKept) {
    // The body each earlier trigger is given here: of the form with one
    // statement per kind, and of the form with one list of kinds.
    const char* forms[] = {
        "INSERT INTO evidence_counts (kind, key, count) VALUES ('all', '', 0) "
        "ON CONFLICT DO UPDATE SET count = count + excluded.count;",
        "INSERT INTO evidence_counts (kind, key, count) SELECT column1, column2, column3 FROM (VALUES ('all', '', 0), "
        "('size_other', '', 0)) WHERE 1 ON CONFLICT DO UPDATE SET count = count + excluded.count;",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        TestApp app;
        const Settings& settings = app.settings();
        for (int row = 0; row < 6; ++row) {
            plant_evidence(settings, {{"media_type", row % 2 ? "image" : "video"},
                                      {"camera_make", "Make" + std::to_string(row % 2)},
                                      {"original_date", "2020:05:0" + std::to_string(row + 1) + " 00:00:00"},
                                      {"has_gps", row % 3 == 0 ? 1 : 0},
                                      {"file_size", 1000 + row}});
        }
        // Takes away the fourth trigger and the view; the three remaining triggers are then
        // swapped for the earlier form, while the table keeps its rows.
        change_rows(settings, "DROP TRIGGER evidence_counts_updated; DROP VIEW evidence_tallies");
        for (const char* event : {"insert", "delete", "update"}) {
            const std::string name = std::string("evidence_counts_") + event;
            // Wrapping one side in std::string compares the text; two C strings would be compared
            // by address.
            const std::string on = event == std::string("update") ? "UPDATE OF has_gps" : event;
            change_rows(settings, "DROP TRIGGER " + name + "; CREATE TRIGGER " + name + " AFTER " + on +
                                      " ON evidence BEGIN " + form + " END");
        }
        // No evidence row changes between the swap and this start, so the kept counts still fit
        // the six rows. Losing them or adding the rows a second time would show in the comparisons
        // below.
        init_db(settings.db_path);
        // Reading from evidence_tallies marks the present form. The four are insert, delete,
        // update and updated, so the one dropped above must be back too.
        EXPECT_EQ(count_of(settings, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                     "'evidence_counts_%' AND sql LIKE '%FROM evidence_tallies%'"),
                  4);
        // An insert, an update and a delete follow, so each kind of replaced trigger has to do its
        // work before the figures are compared.
        plant_evidence(settings, {{"media_type", "image"}, {"camera_make", "Late"}, {"codec", "h264"}});
        change_rows(settings, "UPDATE evidence SET has_gps = 1, camera_model = 'Z', file_size = 7 WHERE id % 2 = 0");
        change_rows(settings, "DELETE FROM evidence WHERE id % 3 = 0");
        EXPECT_EQ(dashboard_counts(app), dashboard_counted_from_rows(settings));
        EXPECT_EQ(timeline_counts_served(app), timeline_counted_from_rows(settings));
    }
}

TEST(Overview, MapPointsTakeOnlyItemsWithGps) {
    TestApp app;
    const std::int64_t first = plant_evidence(app.settings(), {{"has_gps", 1}, {"gps_lat", 1.5}, {"gps_lon", -2.0}});
    plant_evidence(app.settings(), {{"has_gps", 0}, {"gps_lat", 3.0}, {"gps_lon", 4.0}});
    // Latitude and longitude 0 are a real position: has_gps decides what is on the map, and zeros
    // must not be taken for missing values.
    const std::int64_t third = plant_evidence(app.settings(), {{"has_gps", 1}, {"gps_lat", 0.0}, {"gps_lon", 0.0}});
    const Json points = get_json(app, "/api/gps");
    EXPECT_EQ(ids_of(points), (std::vector<std::int64_t>{first, third}));
    EXPECT_EQ(points[0]["gps_lat"], 1.5);
    // An altitude that was not recorded is served as null, not as 0.
    EXPECT_EQ(points[0]["gps_alt"], nullptr);
    EXPECT_EQ(points[0].size(), 9u);
}

TEST(Overview, VideoPositionsComeFromTheirContainers) {
    TestApp app;
    // A JSON string is stored as its bare text, which lets a test plant metadata that does not
    // parse; other values are stored as their JSON text.
    const auto video = [&](const Json& metadata, const Json& has_gps = 0) {
        return plant_evidence(app.settings(), {{"media_type", "video"}, {"file_name", "clip.mov"}, {"has_gps", has_gps},
                                               {"metadata_json", metadata.is_string() ? metadata.get<std::string>()
                                                                                      : metadata.dump()}});
    };
    // Has both tags with different places, to show that the QuickTime one is preferred over the
    // plain location.
    const std::int64_t phone = video(Json{{"com.apple.quicktime.location.ISO6709", "+51.5334-000.1255+026.756/"},
                                          {"location", "+40.6892-074.0445/"}});
    const std::int64_t android = video(Json{{"location", "+40.6892-074.0445/"}});
    video(Json{{"location", "somewhere near the station"}});
    video(Json{{"location", "+40.6892-074.0445/"}}, 1);  // placed on the map by its GPS already
    // Contains the word location, so a search of the raw text would find it, yet it cannot be
    // parsed. The row must be passed over without failing the whole request.
    video(Json("not JSON but location"));
    // In SQL a comparison with NULL is not true, so a bare has_gps != 1 would lose this row; a
    // missing flag has to count as not yet placed.
    const std::int64_t imported = video(Json{{"location", "-33.8568+151.2153/"}}, nullptr);  // no flag at all
    plant_evidence(app.settings(), {{"media_type", "image"}, {"metadata_json", Json{{"location", "+1+2/"}}.dump()}});

    const Json points = get_json(app, "/api/gps/videos");
    EXPECT_EQ(ids_of(points), (std::vector<std::int64_t>{phone, android, imported}));
    // The text is signed numbers in a row: "+51.5334" is the latitude, "-000.1255" the longitude
    // -0.1255 and "+026.756" the altitude 26.756. A text with two numbers, like the second
    // point's, gives a null altitude.
    const Json expected = Json::parse(R"({"file_name":"clip.mov","gps_lat":51.5334,"gps_lon":-0.1255,
        "gps_alt":26.756,"camera_make":"","camera_model":"","original_date":"","suspect_id":null,
        "source":"video container","tag":"com.apple.quicktime.location.ISO6709",
        "text":"+51.5334-000.1255+026.756/"})");
    Json first = points[0];
    first.erase("id");
    EXPECT_EQ(first, expected);
    EXPECT_EQ(points[1]["tag"], "location");
    EXPECT_EQ(points[1]["gps_alt"], nullptr);
}

TEST(Overview, TimelineSortsByTheTextOfItsSortDate) {
    TestApp app;
    const Settings& settings = app.settings();
    // In ASCII '-' sorts before ':', so "2023:01:01" comes after "2023-06-01" although the day is
    // earlier. The order is that of the text, not of the calendar.
    const std::int64_t colon = plant_evidence(settings, {{"original_date", "2023:01:01 00:00:00"}});
    const std::int64_t dash = plant_evidence(settings, {{"original_date", "2023-06-01 00:00:00"}});
    const std::int64_t modified = plant_evidence(settings, {{"modify_date", "2022:01:01 00:00:00"}});
    // The empty original date is skipped and the creation date is used, not the modify date;
    // sorting by "1999" would put this row first.
    const std::int64_t created = plant_evidence(
        settings, {{"original_date", ""}, {"creation_date", "2023-01-01T00:00:00"}, {"modify_date", "1999"}});
    const std::int64_t original_wins =
        plant_evidence(settings, {{"original_date", "2024"}, {"creation_date", "2000"}, {"modify_date", "1990"}});
    // Neither this row nor the next has a date that is filled in, whether left at its default,
    // NULL or empty, so both must be missing from the timeline.
    plant_evidence(settings, {});
    plant_evidence(settings, {{"original_date", nullptr}, {"creation_date", nullptr}, {"modify_date", ""}});

    const Json entries = get_json(app, "/api/timeline");
    EXPECT_EQ(ids_of(entries), (std::vector<std::int64_t>{modified, created, dash, colon, original_wins}));
    EXPECT_EQ(entries[0].size(), 12u);
}

TEST(Overview, HashLookupIsExactAndCaseSensitive) {
    TestApp app;
    const std::string md5 = "0cc175b9c0f1b6a831c399e269772661";
    const std::int64_t first = plant_evidence(app.settings(), {{"md5", md5}, {"phash", "8f373714acfcf4d0"}});
    const std::int64_t second = plant_evidence(app.settings(), {{"sha256", "ab"}, {"phash", "8f373714acfcf4d0"}});
    struct Case {
        httplib::Params params;
        std::vector<std::int64_t> expected;
    };
    std::string upper = md5;
    // std::toupper is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One argument is matched against the MD5, SHA-256 and perceptual hash, and a value shared by
    // two rows finds both. Case and spaces count, so the upper-case MD5 and " ab" find nothing. An
    // empty or absent hash gives an empty list with status 200, rather than the rows that have no
    // hash.
    const Case cases[] = {
        {{{"hash", md5}}, {first}},
        {{{"hash", upper}}, {}},
        {{{"hash", "8f373714acfcf4d0"}}, {first, second}},
        {{{"hash", "ab"}}, {second}},
        {{{"hash", " ab"}}, {}},
        {{{"hash", ""}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const Json found = get_json(app, "/api/hash_lookup", c.params);
        // The first parameter is read only when there is one; begin() of an empty set must not be
        // dereferenced.
        EXPECT_EQ(ids_of(found), c.expected) << (c.params.empty() ? "no argument" : c.params.begin()->second);
    }
    const Json row = get_json(app, "/api/hash_lookup", {{"hash", md5}})[0];
    // A lookup serves the row at its full width of 41 members, unlike the short rows of the map
    // and timeline, so a new column in the answer changes this number. The metadata stays a text,
    // "{}", and is not unpacked into an object.
    EXPECT_EQ(row.size(), 41u);
    EXPECT_EQ(row["metadata_json"], "{}");
}

}  // namespace
}  // namespace quill::testing
