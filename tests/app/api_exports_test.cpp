// The CSV, Markdown, HTML and PDF report routes and the KML and GPX position
// exports through the HTTP service.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/layout.h"
#include "reports/csv_report.h"
#include "reports/export_selection.h"
#include "reports/position_exports.h"
#include "support/report_case.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

// One row of the route table. The prefix and suffix apply to the name of the download, while
// content_type and begins are compared only with the start of the header and of the body, so a
// charset after the media type does not fail a row.
struct Route {
    const char* path;
    const char* prefix;
    const char* suffix;
    const char* content_type;
    const char* begins;
};

// Both the download test and the bad-id test walk this table, so a route added here must pass
// both: a file in the exports folder on success, and a 500 that leaves no file for a bad suspect
// id.
const Route kRoutes[] = {
    {"/api/export/csv", "quillhaven_export_", ".csv", "text/csv", "id,file_name,"},
    {"/api/export/markdown", "quillhaven_report_", ".md", "text/markdown", "# Quillhaven Evidence Report\n"},
    {"/api/export/html", "quillhaven_report_", ".html", "text/html", "<!DOCTYPE html>"},
    {"/api/export/pdf", "quillhaven_report_", ".pdf", "application/pdf", "%PDF-"},
    {"/api/export/kml", "quillhaven_positions_", ".kml", "application/vnd.google-earth.kml+xml", "<?xml "},
    {"/api/export/gpx", "quillhaven_positions_", ".gpx", "application/gpx+xml", "<?xml "},
};

// A folder that does not exist counts as zero, since directory_iterator would throw on it. Entries
// of every kind at the top level are counted, so a leftover temporary file shows up too.
std::size_t export_file_count(const TestApp& app) {
    if (!std::filesystem::exists(app.settings().export_dir)) return 0;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(app.settings().export_dir)) ++count;
    return count;
}

// Takes the name between the quotes, or returns an empty string when the header does not begin in
// the expected form, which then fails the caller's prefix check. For attachment; filename="a.csv"
// the first quote is at 21, so start is 22, the closing quote is at 27 and the length is 5. The
// result must hold a response, because it is dereferenced unchecked.
std::string download_name(const httplib::Result& result) {
    const std::string disposition = result->get_header_value("Content-Disposition");
    if (disposition.rfind("attachment; filename=\"", 0) != 0) return "";
    const std::size_t start = disposition.find('"') + 1;
    return disposition.substr(start, disposition.find('"', start) - start);
}

TEST(ExportsApi, EachReportIsADownloadThatStaysInTheExportsFolder) {
    TestApp app;
    const ReportCase ids = plant_report_case(app.settings());
    auto client = app.client();
    for (const Route& route : kRoutes) {
        // An absent argument, an empty one and a real id must all succeed. The elements are
        // spelled as std::string because a braced list in a range-for needs a single element type.
        for (const std::string& query :
             {std::string(), std::string("?suspect_id="), "?suspect_id=" + std::to_string(ids.suspect_id)}) {
            const std::string target = route.path + query;
            auto result = client.Get(target);
            ASSERT_TRUE(result) << target;
            ASSERT_EQ(result->status, 200) << target << ": " << result->body;
            const std::string name = download_name(result);
            EXPECT_TRUE(name.starts_with(route.prefix) && name.ends_with(route.suffix)) << target << ": " << name;
            EXPECT_EQ(result->get_header_value("Content-Type").rfind(route.content_type, 0), 0u) << target;
            EXPECT_EQ(result->body.rfind(route.begins, 0), 0u) << target;
            // The same bytes must be found in three places: the response, the file on disk under
            // the announced name, and the /exports route.
            EXPECT_EQ(read_file(export_path(app.settings(), name)), result->body) << target;
            EXPECT_EQ(client.Get("/exports/" + name)->body, result->body) << target;
        }
    }
    // Nothing but the reports themselves is left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(app.settings().export_dir))
        EXPECT_TRUE(entry.path().filename().string().starts_with("quillhaven_")) << entry.path();
}

// Expected text comes from the report functions called directly, so this checks that the route
// hands its argument on, not what the CSV looks like. It relies on the report being the same when
// written twice; a column holding the time of writing would break the equality.
TEST(ExportsApi, TheCsvDownloadHoldsTheSelectionOfTheArgument) {
    TestApp app;
    const ReportCase ids = plant_report_case(app.settings());
    auto client = app.client();
    for (const std::optional<std::string>& argument :
         {std::optional<std::string>(), std::optional<std::string>(std::to_string(ids.suspect_id))}) {
        auto result = client.Get(argument ? "/api/export/csv?suspect_id=" + *argument : "/api/export/csv");
        ASSERT_TRUE(result);
        std::ostringstream expected;
        write_csv_report(expected, read_selection(app.settings().db_path, argument));
        EXPECT_EQ(result->body, expected.str());
    }
}

TEST(ExportsApi, ThePositionDownloadsHoldTheSelectionOfTheArgument) {
    TestApp app;
    const PositionCase ids = plant_position_case(app.settings());
    auto client = app.client();
    for (const std::optional<std::string>& argument :
         {std::optional<std::string>(), std::optional<std::string>(std::to_string(ids.suspect_id))}) {
        const std::string query = argument ? "?suspect_id=" + *argument : "";
        auto kml = client.Get("/api/export/kml" + query);
        ASSERT_TRUE(kml);
        ASSERT_EQ(kml->status, 200) << kml->body;
        std::ostringstream expected;
        // The selection arrives through a callback, so the expected KML is complete once
        // read_positions has returned.
        read_positions(app.settings().db_path, argument,
                       [&](const PositionSelection& selection) { write_kml(expected, selection); });
        EXPECT_EQ(kml->body, expected.str());
        EXPECT_EQ(read_file(export_path(app.settings(), download_name(kml))), kml->body);

        auto gpx = client.Get("/api/export/gpx" + query);
        ASSERT_TRUE(gpx);
        ASSERT_EQ(gpx->status, 200) << gpx->body;
        std::size_t waypoints = 0;
        // Searching again from at + 1 moves past the match just found. The space in the pattern
        // keeps it to opening tags that carry attributes.
        for (std::size_t at = gpx->body.find("<wpt "); at != std::string::npos; at = gpx->body.find("<wpt ", at + 1))
            ++waypoints;
        // The suspect owns three of the five planted positions, so a route that ignored its
        // argument would give 5 both times and fail.
        EXPECT_EQ(waypoints, argument ? 3u : 5u);
        EXPECT_EQ(read_file(export_path(app.settings(), download_name(gpx))), gpx->body);
    }
}

TEST(ExportsApi, ABadSuspectIdIsAServerErrorThatWritesNothing) {
    TestApp app;
    plant_report_case(app.settings());
    auto client = app.client();
    // The last id has twenty digits, more than 64 bits can hold, yet it is expected to read as an
    // unknown suspect and not as a malformed number. The JSON export words that case differently.
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "The suspect id \"abc\" is not a whole number."},
        {"2.5", "The suspect id \"2.5\" is not a whole number."},
        {"999", "No suspect has the id 999."},
        {"99999999999999999999", "No suspect has the id 99999999999999999999."},
    };
    for (const Route& route : kRoutes) {
        for (const auto& [argument, message] : cases) {
            const std::string target = std::string(route.path) + "?suspect_id=" + argument;
            auto result = client.Get(target);
            ASSERT_TRUE(result) << target;
            EXPECT_EQ(result->status, 500) << target;
            EXPECT_EQ(TestApp::json_of(result), (Json{{"error", message}})) << target;
        }
    }
    // Checked once after all 24 requests, six routes with four ids, so a file left by any of them
    // fails the test.
    EXPECT_EQ(export_file_count(app), 0u);
}

TEST(ExportsApi, WithoutThePdfLibraryThePdfReportIsAServerErrorThatSaysSo) {
    Capabilities capabilities = all_capabilities();
    capabilities.has_pdf = false;
    TestApp app(capabilities);
    plant_report_case(app.settings());
    auto client = app.client();
    auto result = client.Get("/api/export/pdf");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    const Json body = TestApp::json_of(result);
    // The shape is settled first, so that the message can be read as a string below. Its wording
    // is left open except that it must mention PDF.
    ASSERT_TRUE(body.is_object() && body.size() == 1 && body["error"].is_string()) << result->body;
    EXPECT_NE(body["error"].get<std::string>().find("PDF"), std::string::npos);
    EXPECT_EQ(export_file_count(app), 0u);
    // The other reports must still work without the library. This comes after the count because a
    // successful export adds a file to the folder.
    EXPECT_EQ(client.Get("/api/export/html")->status, 200);
}

}  // namespace
}  // namespace quill::testing
