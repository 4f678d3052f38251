/*
 * Fills a case database with fixed suspects and evidence, and keeps an export selection in memory
 * after the read that produced it. read_selection copies what _get_export_data passes to its
 * callback into a HeldSelection, which converts back to an ExportSelection that replays the stored
 * items. The planting functions insert the suspect before the evidence, because evidence rows
 * carry its id, and return ids for looking rows up later. The rows mix complete, null, empty and
 * awkward values on purpose, so changing one can change what a case covers.
 */
#include "support/report_case.h"

#include <ctime>

#include "support/case_rows.h"

namespace quill::testing {

HeldSelection::operator ExportSelection() const {
    ExportSelection selection;
    selection.suspect = suspect;
    selection.count = static_cast<std::int64_t>(items.size());
    // The callback keeps a pointer to this object, so the HeldSelection must stay alive and in
    // place for as long as the returned selection is used.
    selection.for_each_item = [this](const RowVisitor& visit) {
        // Visitors get a changeable item and may move from it, as read_selection does. Handing out
        // a copy keeps the stored items whole, so the selection can be walked more than once.
        for (Json item : items) visit(item);
    };
    return selection;
}

HeldSelection read_selection(const std::filesystem::path& db_path, const std::optional<std::string>& suspect_id) {
    HeldSelection held;
    _get_export_data(db_path, suspect_id, [&](const ExportSelection& selection) {
        held.suspect = selection.suspect;
        // Everything wanted is taken while the callback runs, so the result does not lean on the
        // selection afterwards. Items are moved, not copied, which leaves the visited item
        // emptied.
        selection.for_each_item([&](Json& item) { held.items.push_back(std::move(item)); });
    });
    return held;
}

ReportCase plant_report_case(const Settings& settings) {
    ReportCase ids;
    // The name and aliases hold an ampersand, quotes and angle brackets, and the notes an
    // apostrophe: characters that HTML needs escaped. Platform is an explicit null, as opposed to
    // a column left out.
    ids.suspect_id =
        plant_row(settings, "suspects",
                  {{"name", "Rook & \"Co\""}, {"aliases", "R<1>"}, {"platform", nullptr}, {"notes", "n'o"}});
    // The well-filled row. Its file name combines a comma, quotes and a line feed, which CSV must
    // quote, with HTML markup and a two-byte UTF-8 character. Both dates are set, with plain text
    // in creation_date, so output that used it would show the word "ignored". The size of 1536
    // bytes is exactly 1.5 KiB, and the stripping indicators are a JSON array stored as text.
    ids.photo_id = plant_evidence(
        settings, {
                      {"file_name", "a,\"b\"\nc<&>'\xC3\xA9.jpg"},
                      {"media_type", "image"},
                      {"file_size", 1536},
                      {"width", 4000},
                      {"height", 3000},
                      {"md5", "d41d8cd98f00b204e9800998ecf8427e"},
                      {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      {"phash", "8f0f0f0f0f0f0f0f"},
                      {"camera_make", " Canon"},
                      {"camera_model", "EOS <R5>"},
                      {"original_date", "2024:05:01 12:00:00"},
                      {"creation_date", "ignored"},
                      {"has_exif", 1},
                      {"has_gps", 1},
                      {"gps_lat", 51.50735},
                      {"gps_lon", -0.12776},
                      {"stripping_detected", 1},
                      {"stripping_indicators", R"(["No EXIF data found.", "Software tag says \"x\" & <y>."])"},
                      {"suspect_id", ids.suspect_id},
                      {"tags", "t1,t2"},
                      {"notes", "line1\r\nline2"},
                      {"added_at", "2026-01-02T10:00:00"},
                  });
    // The row with gaps: width is null beside a height, camera make is null beside a model, and
    // latitude is null although has_gps is 1. The md5 is null but the sha256 is an empty string,
    // so both kinds of missing value occur. The size is one byte over 1 MiB, the duration of 75.9
    // seconds is just under 1:16, and the frame rate is 30000/1001. Its added_at is earlier than
    // the photo's although it is inserted later, so id order and time order differ.
    ids.video_id = plant_evidence(settings, {
                                                {"file_name", "clip.mp4"},
                                                {"media_type", "video"},
                                                {"file_size", 1048577},
                                                {"width", nullptr},
                                                {"height", 720},
                                                {"duration", 75.9},
                                                {"fps", 29.97002997002997},
                                                {"codec", "h264"},
                                                {"md5", nullptr},
                                                {"sha256", ""},
                                                {"camera_make", nullptr},
                                                {"camera_model", "Pixel"},
                                                {"creation_date", "2025-12-31T23:59:59Z"},
                                                {"has_gps", 1},
                                                {"gps_lat", nullptr},
                                                {"gps_lon", 2.0},
                                                {"metadata_json", nullptr},
                                                {"stripping_indicators", nullptr},
                                                {"suspect_id", ids.suspect_id},
                                                {"tags", nullptr},
                                                {"notes", nullptr},
                                                {"added_at", "2026-01-01T09:00:00.000001"},
                                            });
    // A sparse row with no suspect_id given, so it is not tied to the suspect above. Most columns
    // are left to the schema, while duration is set to null outright.
    ids.other_id = plant_evidence(settings, {
                                                {"file_name", "other.png"},
                                                {"media_type", "image"},
                                                {"duration", nullptr},
                                                {"sha256", "abc"},
                                                {"added_at", "2026-01-03T00:00:00"},
                                            });
    return ids;
}

// The evidence ids that are kept belong to rows with both coordinates under has_gps 1, or to
// videos whose valid metadata has a location tag. The other four rows each miss part of that and
// are planted without keeping their ids. The added_at values run one day apart in insertion order,
// so both orders agree here.
PositionCase plant_position_case(const Settings& settings) {
    PositionCase ids;
    ids.suspect_id = plant_row(settings, "suspects", {{"name", "Rook <&> Ltd"}});
    ids.gps_photo_id = plant_evidence(settings, {
                                                    {"file_name", "gps.jpg"},
                                                    {"media_type", "image"},
                                                    {"has_gps", 1},
                                                    {"gps_lat", 51.50735},
                                                    {"gps_lon", -0.12776},
                                                    {"gps_alt", 35.5},
                                                    {"original_date", "2024:05:01 12:00:00"},
                                                    {"creation_date", "ignored"},
                                                    {"suspect_id", ids.suspect_id},
                                                    {"added_at", "2026-01-01T09:00:00"},
                                                });
    // The position is only in the metadata, as an ISO 6709 string: latitude +51.5334, longitude
    // -000.1255, altitude +026.756, then a closing slash. The two raw strings join into one JSON
    // object, so neither is valid alone.
    ids.quicktime_video_id = plant_evidence(
        settings, {
                      {"file_name", "quicktime.mov"},
                      {"media_type", "video"},
                      {"creation_date", "2025-12-31T23:59:59.000000Z"},
                      {"metadata_json", R"({"creation_date": "2025-12-31T23:59:59.000000Z",)"
                                        R"( "com.apple.quicktime.location.ISO6709": "+51.5334-000.1255+026.756/"})"},
                      {"suspect_id", ids.suspect_id},
                      {"added_at", "2026-01-02T09:00:00"},
                  });
    // The shorter location form, latitude 40.6892 and longitude -74.0445 without altitude, under a
    // plain "location" key. The creation date is text that does not parse as a date, and no
    // suspect is given.
    ids.location_video_id = plant_evidence(settings, {
                                                         {"file_name", "location.mp4"},
                                                         {"media_type", "video"},
                                                         {"creation_date", "yesterday"},
                                                         {"metadata_json", R"({"location": "+40.6892-074.0445/"})"},
                                                         {"added_at", "2026-01-03T09:00:00"},
                                                     });
    // Valid metadata with no location in it, and no coordinates in the columns.
    plant_evidence(settings, {
                                 {"file_name", "still.mp4"},
                                 {"media_type", "video"},
                                 {"metadata_json", R"({"encoder": "Lavf60.16.100"})"},
                                 {"suspect_id", ids.suspect_id},
                                 {"added_at", "2026-01-04T09:00:00"},
                             });
    // Coordinates are present but has_gps is 0, and the location tag sits on an image instead of a
    // video. Neither should be enough by itself to count as a position.
    plant_evidence(settings, {
                                 {"file_name", "plain.jpg"},
                                 {"media_type", "image"},
                                 {"has_gps", 0},
                                 {"gps_lat", 10.0},
                                 {"gps_lon", 10.0},
                                 {"metadata_json", R"({"location": "+10.0+010.0/"})"},
                                 {"suspect_id", ids.suspect_id},
                                 {"added_at", "2026-01-05T09:00:00"},
                             });
    // Latitude is negative and longitude positive, the reverse of the first photo, so a swapped or
    // lost sign shows up. No capture date is given.
    ids.markup_photo_id = plant_evidence(settings, {
                                                       {"file_name", kMarkupFileName},
                                                       {"media_type", "image"},
                                                       {"has_gps", 1},
                                                       {"gps_lat", -33.8568},
                                                       {"gps_lon", 151.2153},
                                                       {"suspect_id", ids.suspect_id},
                                                       {"added_at", "2026-01-06T09:00:00"},
                                                   });
    // Columns and metadata disagree, 1.5 and 2.5 against 40.6892 and -74.0445, so the result shows
    // which source was used. The date is a leap day with an offset: 23:00 at +01:00 is 22:00 UTC.
    ids.both_video_id = plant_evidence(settings, {
                                                     {"file_name", "both.mp4"},
                                                     {"media_type", "video"},
                                                     {"has_gps", 1},
                                                     {"gps_lat", 1.5},
                                                     {"gps_lon", 2.5},
                                                     {"original_date", "2024:02:29 23:00:00+01:00"},
                                                     {"metadata_json", R"({"location": "+40.6892-074.0445/"})"},
                                                     {"added_at", "2026-01-07T09:00:00"},
                                                 });
    // The closing brace is left out, so the text is not valid JSON even though a readable location
    // stands in it.
    plant_evidence(settings, {
                                 {"file_name", "garbled.mp4"},
                                 {"media_type", "video"},
                                 {"metadata_json", "{\"location\": \"+40.6892-074.0445/\""},
                                 {"added_at", "2026-01-08T09:00:00"},
                             });
    // The flag claims a position, but with a null latitude there is only half of one.
    plant_evidence(settings, {
                                 {"file_name", "flag_only.jpg"},
                                 {"media_type", "image"},
                                 {"has_gps", 1},
                                 {"gps_lat", nullptr},
                                 {"gps_lon", 3.0},
                                 {"added_at", "2026-01-09T09:00:00"},
                             });
    return ids;
}

// Gives 4 March 2026, 05:06:07 in local time: tm_year counts from 1900 and tm_mon from 0, so 126
// and 2 mean 2026 and March. The instant depends on the machine's time zone, but formatted as
// local time it reads the same everywhere.
std::chrono::system_clock::time_point report_time() {
    std::tm parts{};
    parts.tm_year = 126;
    parts.tm_mon = 2;
    parts.tm_mday = 4;
    parts.tm_hour = 5;
    parts.tm_min = 6;
    parts.tm_sec = 7;
    // A negative value lets mktime work out whether daylight saving applies; a fixed 0 could move
    // the result by an hour in zones where it does.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

}  // namespace quill::testing
