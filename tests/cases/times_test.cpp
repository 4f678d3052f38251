/*
 * Checks how the times of one item are gathered and judged, from a single file name up to the HTTP
 * answer. The first test reads times out of file names, the next two call times_panel directly
 * with metadata, a file name and an added stamp, and the last one plants rows and fetches the same
 * panel through the route. Small helpers reduce a panel to its sources or finding kinds, or pick
 * one time by its source. Lists are compared whole, so a time in the wrong place fails just as a
 * missing one does.
 */
#include "cases/times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::TestApp;

struct NamedTime {
    std::string file_name;
    bool found;
    std::string wall;  // "YYYY-MM-DD HH:MM:SS" of the fields read
    bool date_only;
    bool utc;
};

// Counts seconds since 1970-01-01 00:00:00 with the fields taken as they stand, so the zone of the
// machine never enters: 1970-01-02 00:00:01 gives 86400 + 1 = 86401. Pass a real month, because
// sys_days gives an unspecified result for a month outside 1 to 12.
std::int64_t wall_of(int year, int month, int day, int hour, int minute, int second) {
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    return std::chrono::sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

TEST(Times, ReadsTheTimeInCommonFileNames) {
    const std::int64_t afternoon = wall_of(2023, 4, 12, 15, 30, 12);
    struct Case {
        const char* name;
        // Empty means that no time may be read from the name; the two flags below are then not
        // compared.
        std::optional<std::int64_t> wall;
        bool date_only;
        bool utc;
    } cases[] = {
        {"IMG_20230412_153012.jpg", afternoon, false, false},
        {"VID_20230412_153012.mp4", afternoon, false, false},
        {"20230412_153012.jpg", afternoon, false, false},
        {"PXL_20230412_153012345.jpg", afternoon, false, true},
        {"PXL_20230412_153012345.MP.jpg", afternoon, false, true},
        {"VID-20230412-WA0003.mp4", wall_of(2023, 4, 12, 0, 0, 0), true, false},
        {"IMG-20230412-WA0017.jpeg", wall_of(2023, 4, 12, 0, 0, 0), true, false},
        {"Screenshot_2023-04-12-15-30-12.png", afternoon, false, false},
        {"Screenshot 2023-04-12 at 15.30.12.png", afternoon, false, false},
        {"DSCN0029.jpg", std::nullopt, false, false},
        {"IMG_5195.HEIC", std::nullopt, false, false},
        {"IMG_20231345_153012.jpg", std::nullopt, false, false},  // the 13th month
        {"IMG_20230412_256012.jpg", std::nullopt, false, false},  // hour 25
        {"scan_1234567890123456.jpg", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = time_in_file_name(c.name);
        // Stops the test on a mismatch, since the lines below dereference both optionals and one
        // of them would be empty.
        ASSERT_EQ(found.has_value(), c.wall.has_value());
        if (!found) continue;
        EXPECT_EQ(found->wall, *c.wall);
        EXPECT_EQ(found->date_only, c.date_only);
        EXPECT_EQ(found->utc, c.utc);
    }
}

// Keeps the order of the panel. The panel is const, so "times" has to be present: looking up an
// absent key in a const object is undefined.
std::vector<std::string> sources_of(const Json& panel) {
    std::vector<std::string> sources;
    for (const Json& time : panel["times"]) sources.push_back(time["source"].get<std::string>());
    return sources;
}

std::vector<std::string> finding_kinds(const Json& panel) {
    std::vector<std::string> kinds;
    for (const Json& finding : panel["findings"]) kinds.push_back(finding["kind"].get<std::string>());
    return kinds;
}

// Returns a reference into the panel, which must therefore outlive it; with two times of one
// source the first wins.
const Json& time_from(const Json& panel, const std::string& source) {
    for (const Json& time : panel["times"]) {
        if (time["source"] == source) return time;
    }
    // Static, so that the reference stays valid after the return. Indexing this null by a key
    // throws, which makes a test fail when the source it asks for is absent.
    static const Json none;
    return none;
}

struct PanelCase {
    const char* title;
    Json metadata;
    // An empty name also leaves out the added stamp, so such a case expects neither "File name"
    // nor "Added to the case".
    const char* file_name;
    std::vector<std::string> sources;
    // Empty where the times agree or cannot be judged.
    std::vector<std::string> findings;
};

// The camera_clock cases turn on the gap between camera and GPS. 20:12:23 against 18:12:23.06 is
// two hours to within a second, which a zone explains, so nothing is found. 14:49:31 at +03:00 is
// 11:49:31 UTC, 36 minutes 59 seconds past the GPS time of 11:12:32, and is reported. Exactly 24
// hours is a multiple of a quarter hour too, but no zone reaches that far.
TEST(Times, ListsEveryClockAndTheDisagreementsThatMatter) {
    const char* added = "2026-12-17T04:45:48.062899";
    // File names are compared in the right zone: 17:30:12 at +02:00 is 15:30:12 UTC, just what the
    // Pixel name says, so there is no finding. The phone video's 11:25:40 at +03:00 is 08:25:40
    // UTC, 17 seconds before its container time, and that passes as well. A name one year or more
    // from the recorded time gives file_name_far. In the damaged case the blank DateTime is not
    // listed at all, while the zero date and the impossible GPS stamp are listed without a
    // finding.
    const std::vector<PanelCase> cases = {
        {"a camera whose clock was a day and some minutes off its GPS",
         {{"DateTime", "2008:11:01 21:15:09"},
          {"DateTimeOriginal", "2008:10:22 16:46:53"},
          {"DateTimeDigitized", "2008:10:22 16:46:53"},
          {"GPSInfo", "GPSLatitudeRef: N; GPSLatitude: 43, 28, 5.67599999; GPSTimeStamp: 14, 45, 20.91; "
                      "GPSSatellites: 05; GPSMapDatum: WGS-84   ; GPSDateStamp: 2008:10:23"}},
         "DSCN0029.jpg",
         {"EXIF DateTimeOriginal", "EXIF DateTimeDigitized", "EXIF DateTime", "GPS date and time stamp",
          "Added to the case"},
         {"camera_clock"}},
        {"a phone two whole hours from UTC, no offset written",
         {{"DateTime", "2015:04:10 20:12:23"},
          {"DateTimeOriginal", "2015:04:10 20:12:23"},
          {"GPSInfo", "GPSLatitudeRef: N; GPSTimeStamp: 18, 12, 23.06; GPSDateStamp: 2015:04:10"}},
         "IMG_20150410_201223.jpg",
         {"EXIF DateTimeOriginal", "EXIF DateTime", "GPS date and time stamp", "File name", "Added to the case"},
         {}},
        {"a camera 37 minutes off, beside its offset's reading of the GPS time",
         {{"DateTimeOriginal", "2022:08:14 14:49:31"},
          {"OffsetTimeOriginal", "+03:00"},
          {"GPSInfo", "GPSTimeStamp: 11, 12, 32; GPSDateStamp: 2022:08:14"}},
         "",
         {"EXIF DateTimeOriginal", "GPS date and time stamp"},
         {"camera_clock"}},
        {"a camera a whole day off: whole quarter hours, but beyond any zone",
         {{"DateTimeOriginal", "2020:01:01 12:00:00"}, {"GPSInfo", {{"29", "2020:01:02"}, {"7", {12, 0, 0}}}}},
         "",
         {"EXIF DateTimeOriginal", "GPS date and time stamp"},
         {"camera_clock"}},
        {"changed before it was taken",
         {{"DateTime", "2019:05:01 09:00:00"}, {"DateTimeOriginal", "2019:06:01 09:00:00"}},
         "",
         {"EXIF DateTimeOriginal", "EXIF DateTime"},
         {"modified_before_capture"}},
        {"a phone video: container UTC and the phone's local clock agree",
         {{"creation_date", "2019-07-24T08:25:57.000000Z"},
          {"com.apple.quicktime.creationdate", "2019-07-24T11:25:40+0300"}},
         "IMG_20190724_112540.MOV",
         {"Container creation_time", "QuickTime creationdate", "File name", "Added to the case"},
         {}},
        {"a messenger copy sent on long after it was recorded",
         {{"creation_date", "2021-01-05T10:00:00.000000Z"}},
         "VID-20230412-WA0003.mp4",
         {"Container creation_time", "File name", "Added to the case"},
         {"file_name_far"}},
        {"a Pixel name in UTC against a camera time with its offset",
         {{"DateTimeOriginal", "2023:04:12 17:30:12"}, {"OffsetTimeOriginal", "+02:00"}},
         "PXL_20230412_153012345.jpg",
         {"EXIF DateTimeOriginal", "File name", "Added to the case"},
         {}},
        {"a renamed copy: the name says a year later",
         {{"DateTimeOriginal", "2022:04:12 15:30:12"}},
         "IMG_20230412_153012.jpg",
         {"EXIF DateTimeOriginal", "File name", "Added to the case"},
         {"file_name_far"}},
        {"zero dates and damaged stamps are listed and judged by nothing",
         {{"DateTimeOriginal", "0000:00:00 00:00:00"},
          {"DateTime", "    "},
          {"GPSInfo", "GPSTimeStamp: 99, 0, 0; GPSDateStamp: 2020:13:01"}},
         "",
         {"EXIF DateTimeOriginal", "GPS date and time stamp"},
         {}},
        {"nothing but the case's own clock", Json::object(), "holiday.jpg", {"Added to the case"}, {}},
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.title);
        const Json panel = times_panel(c.metadata, c.file_name, *c.file_name ? added : "");
        EXPECT_EQ(sources_of(panel), c.sources);
        // Prints the whole panel on failure, because the kinds alone do not show which times were
        // compared.
        EXPECT_EQ(finding_kinds(panel), c.findings) << panel.dump(2);
        // Leaves the wording free but requires that there is some.
        for (const Json& finding : panel["findings"]) EXPECT_FALSE(finding["text"].get<std::string>().empty());
    }
}

TEST(Times, GivesEachTimeItsZoneAndItsUtcReading) {
    // The GPS fields come as an object here, with the time as an array of numbers; the table above
    // also gives them as one line of text.
    const Json panel = times_panel(
        {{"DateTimeOriginal", "2021:04:11 15:47:53"},
         {"OffsetTimeOriginal", "-05:00"},
         {"DateTimeDigitized", "2021:04:11 15:47:53"},
         {"GPSInfo", {{"GPSDateStamp", "2021:04:11"}, {"GPSTimeStamp", {20, 47, 53.5}}}},
         {"com.apple.quicktime.creationdate", "2019-07-24T11:25:40+0300"},
         {"creation_date", "2019-07-24T08:25:57.000000Z"}},
        "Screenshot_2023-04-12-15-30-12.png", "");
    const Json& taken = time_from(panel, "EXIF DateTimeOriginal");
    EXPECT_EQ(taken["value"], "2021:04:11 15:47:53");
    EXPECT_EQ(taken["zone"], "UTC-05:00 (OffsetTimeOriginal)");
    // 15:47:53 at five hours behind UTC is 20:47:53 UTC.
    EXPECT_EQ(taken["utc"], "2021-04-11T20:47:53Z");
    EXPECT_EQ(taken["meaning"], "When the picture was taken");
    const Json& digitized = time_from(panel, "EXIF DateTimeDigitized");
    // The offset in the metadata belongs to DateTimeOriginal. It must not be lent to
    // DateTimeDigitized, even though both hold the same time, so this one has no UTC reading.
    EXPECT_EQ(digitized["zone"], "local time of the camera, zone unknown");
    EXPECT_TRUE(digitized["utc"].is_null());
    const Json& gps = time_from(panel, "GPS date and time stamp");
    EXPECT_EQ(gps["value"], "2021:04:11 20:47:53.5");
    EXPECT_EQ(gps["zone"], "UTC");
    // The half second stays in the value but is dropped from the UTC reading.
    EXPECT_EQ(gps["utc"], "2021-04-11T20:47:53Z");
    EXPECT_EQ(time_from(panel, "QuickTime creationdate")["zone"], "local time of the phone, UTC+03:00");
    EXPECT_EQ(time_from(panel, "QuickTime creationdate")["utc"], "2019-07-24T08:25:40Z");
    EXPECT_EQ(time_from(panel, "Container creation_time")["utc"], "2019-07-24T08:25:57Z");
    const Json& named = time_from(panel, "File name");
    EXPECT_EQ(named["value"], "2023-04-12T15:30:12");
    EXPECT_EQ(named["zone"], "zone unknown (usually the device's local time)");
    // Without a known zone the reading is null rather than a guess.
    EXPECT_TRUE(named["utc"].is_null());
}

TEST(Times, TheRouteReadsTheStoredRowAndAnswersNotFoundForAnUnknownItem) {
    TestApp app;
    const std::int64_t id = testing::plant_evidence(
        app.settings(), {{"file_name", "IMG_20230412_153012.jpg"},
                         {"metadata_json", R"({"DateTimeOriginal": "2022:04:12 15:30:12"})"},
                         {"added_at", "2026-12-17T04:45:48"}});
    // Metadata that does not parse must not fail the request. The name "x.jpg" holds no time
    // either, so the added stamp is all that remains.
    const std::int64_t broken = testing::plant_evidence(
        app.settings(), {{"file_name", "x.jpg"}, {"metadata_json", "not JSON"}, {"added_at", "2026-12-17T04:45:48"}});
    httplib::Client client = app.client();

    const Json panel = TestApp::json_of(client.Get("/api/evidence/" + std::to_string(id) + "/times"));
    EXPECT_EQ(panel["evidence_id"], id);
    EXPECT_EQ(sources_of(panel), (std::vector<std::string>{"EXIF DateTimeOriginal", "File name", "Added to the case"}));
    // The stored metadata says 2022 and the stored name 2023, which shows that the route passes
    // both on to the panel.
    EXPECT_EQ(finding_kinds(panel), std::vector<std::string>{"file_name_far"});

    const Json plain = TestApp::json_of(client.Get("/api/evidence/" + std::to_string(broken) + "/times"));
    EXPECT_EQ(sources_of(plain), std::vector<std::string>{"Added to the case"});

    const auto missing = client.Get("/api/evidence/999999/times");
    // Without any response there is no status to read, so the test stops here.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace quill
