/*
 * Pins the names and places of the files kept under one base folder. Settings made from a base
 * path go through the path functions, and the results are compared with literal paths, so a
 * changed layout shows up here. The other tests cover the time stamp in export names and which
 * stored names resolve to a path.
 */
#include "core/layout.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quill {
namespace {

TEST(Layout, EveryPathOfTheBaseFolder) {
    const Settings settings = settings_for_base("/case");
    struct Case {
        std::filesystem::path made;
        std::filesystem::path expected;
    };
    // Frame numbers are padded to four digits and grow beyond that: 3 gives 0003, 12345 stays
    // whole. The extracted sound lies beside the frame folders, not inside one.
    const Case cases[] = {
        {settings.db_path, "/case/quillhaven.db"},
        {upload_path(settings, "20260101_000000_a.jpg"), "/case/uploads/20260101_000000_a.jpg"},
        {thumbnail_path(settings, 7), "/case/thumbnails/7.jpg"},
        {frame_folder(settings, 7), "/case/frames/7"},
        {frame_folder(settings, 7) / frame_file_name(3), "/case/frames/7/frame_0003.jpg"},
        {frame_file_name(12345), "frame_12345.jpg"},
        {frame_entry_name(7, 0), "7/frame_0000.jpg"},
        {preview_path(settings, 7), "/case/previews/7.mp4"},
        {audio_wav_path(settings, 7), "/case/frames/audio_7.wav"},
        {export_path(settings, "quillhaven_export_20260101_000000.json"),
         "/case/exports/quillhaven_export_20260101_000000.json"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(Layout, ExportNamesCarryTheLocalTimeStamp) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    // Months count from zero, so 2 is March and appears as 03 in the names.
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // Lets mktime work out daylight saving, so that the local hour stays 05 in whatever zone the
    // test runs.
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    struct Case {
        ExportKind kind;
        const char* name;
    };
    const Case cases[] = {
        {ExportKind::json, "quillhaven_export_20260304_050607.json"},
        {ExportKind::csv, "quillhaven_export_20260304_050607.csv"},
        {ExportKind::markdown, "quillhaven_report_20260304_050607.md"},
        {ExportKind::html, "quillhaven_report_20260304_050607.html"},
        {ExportKind::pdf, "quillhaven_report_20260304_050607.pdf"},
        {ExportKind::kml, "quillhaven_positions_20260304_050607.kml"},
        {ExportKind::gpx, "quillhaven_positions_20260304_050607.gpx"},
    };
    for (const Case& c : cases) EXPECT_EQ(export_file_name(c.kind, when), c.name);
}

TEST(Layout, StoredNamesResolveOnlyInsideTheUploadFolder) {
    const Settings settings = settings_for_base("/data");
    struct Case {
        const char* name;
        bool resolves;
    };
    // What counts is where the steps lead: "sub/../a.jpg" stays inside, "a/../../b" ends one level
    // above. Two dots within a name, as in "a..b.jpg", are no step.
    const Case cases[] = {
        {"20260101_000000_a.jpg", true}, {"sub/../a.jpg", true},  {"", false},
        {"/etc/passwd", false},          {"\\windows\\x", false}, {"C:\\x.jpg", false},
        {"../a.jpg", false},             {"a/../../b", false},    {"..", false},
        {"a..b.jpg", true},
    };
    for (const Case& c : cases) {
        auto path = resolve_stored_name(settings, c.name);
        EXPECT_EQ(path.has_value(), c.resolves) << c.name;
        // Path equality does not reduce "..", so the name must come back joined to the folder as
        // it was given.
        if (path) EXPECT_EQ(*path, settings.upload_dir / c.name);
    }
}

}  // namespace
}  // namespace quill
