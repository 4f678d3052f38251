// The JSON export and import routes through the HTTP service.
#include <gtest/gtest.h>

#include "core/layout.h"
#include "reports/interchange.h"
#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::count_of;
using testing::file_part;
using testing::plant_evidence;
using testing::plant_row;
using testing::read_file;
using testing::TestApp;
using testing::text_part;

// Gives zero for a folder that was never created, where directory_iterator would throw, so a
// failed export passes whether or not it made the folder.
std::size_t export_file_count(const TestApp& app) {
    if (!std::filesystem::exists(app.settings().export_dir)) return 0;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(app.settings().export_dir)) ++count;
    return count;
}

// Sends the bytes as an upload in the form field "file", the field the route insists on: the
// refusal test below gets "No file" when the same kind of upload is named "document".
httplib::Result import_document(const TestApp& app, const std::string& bytes) {
    auto client = app.client();
    return client.Post("/api/import/quillhaven",
                       httplib::MultipartFormDataItems{file_part("file", "case.json", bytes, "application/json")});
}

TEST(ReportsApi, TheJsonExportIsADownloadThatStaysInTheExportsFolder) {
    TestApp app;
    const std::int64_t rook = plant_row(app.settings(), "suspects", Json{{"name", "Rook"}});
    // One item belongs to Rook and the next to nobody, so an export for the suspect holds 1 item
    // and one of the whole case holds 2. The name carries an e-acute as two UTF-8 bytes, for the
    // escaping check at the end of the loop.
    plant_evidence(app.settings(), Json{{"sha256", "aa"}, {"suspect_id", rook}, {"file_name", "caf\xc3\xa9.jpg"}});
    plant_evidence(app.settings(), Json{{"sha256", "bb"}});
    auto client = app.client();

    for (const std::string& query : {std::string(), std::string("?suspect_id="), "?suspect_id=" + std::to_string(rook)}) {
        auto result = client.Get("/api/export/json" + query);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << query;
        const std::string disposition = result->get_header_value("Content-Disposition");
        const auto start = disposition.find("filename=\"");
        ASSERT_NE(start, std::string::npos) << disposition;
        EXPECT_EQ(disposition.rfind("attachment", 0), 0u) << disposition;
        // The text filename=" is 10 characters long, so the name begins at start + 10. With
        // attachment; filename="a.json" start is 12, the name begins at 22, the closing quote is
        // at 28, and 28 - 12 - 10 gives the 6 characters of the name.
        const std::string name = disposition.substr(start + 10, disposition.find('"', start + 10) - start - 10);
        EXPECT_TRUE(name.starts_with("quillhaven_export_") && name.ends_with(".json")) << name;
        EXPECT_EQ(read_file(export_path(app.settings(), name)), result->body);
        EXPECT_EQ(client.Get("/exports/" + name)->body, result->body);

        const std::optional<Json> document = parse_interchange_text(result->body);
        ASSERT_TRUE(document);
        EXPECT_EQ((*document)["tool"], "Quillhaven v3.1");
        // "?suspect_id=" alone is 12 characters, so only a longer query carries an id. The absent
        // and the empty argument both select the whole case.
        if (query.size() > 12) {
            EXPECT_EQ((*document)["suspect"]["name"], "Rook");
            EXPECT_EQ((*document)["evidence_count"], 1);
        } else {
            EXPECT_TRUE((*document)["suspect"].is_null());
            EXPECT_EQ((*document)["evidence_count"], 2);
        }
        EXPECT_NE(result->body.find("caf\\u00e9.jpg"), std::string::npos);
    }
}

TEST(ReportsApi, AnExportForASuspectThatCannotBeFailsWithoutAFile) {
    TestApp app;
    auto client = app.client();
    struct Case {
        const char* query;
        const char* message;
    };
    // No suspect is planted, so 42 is well formed but unknown. "1.5" must be refused and not cut
    // down to 1, and the twenty-digit number, beyond the 64-bit range, gets a message of its own.
    const Case cases[] = {
        {"?suspect_id=abc", "The suspect_id \"abc\" is not a whole number."},
        {"?suspect_id=1.5", "The suspect_id \"1.5\" is not a whole number."},
        {"?suspect_id=99999999999999999999", "The suspect_id \"99999999999999999999\" is too large for a whole number."},
        {"?suspect_id=42", "No suspect has the id 42."},
    };
    for (const Case& c : cases) {
        auto result = client.Get(std::string("/api/export/json") + c.query);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 500) << c.query;
        EXPECT_EQ(TestApp::json_of(result), (Json{{"error", c.message}})) << c.query;
    }
    EXPECT_EQ(export_file_count(app), 0u);
}

TEST(ReportsApi, TheImportRefusesWhatIsNotAnExport) {
    TestApp app;
    auto client = app.client();
    struct Case {
        std::string bytes;
        const char* error;
    };
    // The first four are refused as JSON: no bytes at all, a byte order mark before a good
    // document, a lone 0xE9 byte that is not UTF-8, and plain text. The last two parse but have no
    // evidence key at the top level; in the array it sits one level too deep.
    const Case cases[] = {
        {"", "Invalid JSON file"},
        {"\xef\xbb\xbf{\"evidence\": []}", "Invalid JSON file"},
        {"{\"evidence\": [\"\xe9\"]}", "Invalid JSON file"},
        {"not json", "Invalid JSON file"},
        {"{}", "Not a Quillhaven export (no evidence key)"},
        {"[{\"evidence\": []}]", "Not a Quillhaven export (no evidence key)"},
    };
    for (const Case& c : cases) {
        auto result = import_document(app, c.bytes);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << c.bytes;
        EXPECT_EQ(TestApp::json_of(result), (Json{{"error", c.error}})) << c.bytes;
    }
    // An empty form, a form with only a text field, and a file under the wrong field name. The
    // last one carries a document with an evidence key, so the field name alone is what gets it
    // refused.
    for (const httplib::MultipartFormDataItems& form :
         {httplib::MultipartFormDataItems{}, httplib::MultipartFormDataItems{text_part("notes", "x")},
          httplib::MultipartFormDataItems{file_part("document", "case.json", "{\"evidence\": []}")}}) {
        auto result = client.Post("/api/import/quillhaven", form);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_EQ(TestApp::json_of(result), (Json{{"error", "No file"}}));
    }
    // Covers both loops above: none of the refused uploads may have added a row.
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM evidence"), 0);
    // The upload's temporary file is gone with the request.
    EXPECT_TRUE(std::filesystem::is_empty(app.settings().upload_dir));
}

// Importing a case's own export must change nothing: both items count as skipped, 0 imported and 2
// skipped make the total of 2, and the table still has 2 rows.
TEST(ReportsApi, AnExportImportedIntoItsOwnCaseSkipsEveryItem) {
    TestApp app;
    plant_evidence(app.settings(), Json{{"sha256", "aa"}});
    plant_evidence(app.settings(), Json{{"sha256", "bb"}});
    auto exported = app.client().Get("/api/export/json");
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->status, 200);

    auto result = import_document(app, exported->body);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(TestApp::json_of(result), (Json{{"imported", 0},
                                              {"skipped", 2},
                                              {"total", 2},
                                              {"message", "Imported 0 items, skipped 2 duplicates"}}));
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM evidence"), 2);
}

// An import is not all or nothing. The second item has a null file name and ends the request with
// a 500, but the suspect and the first item, stored before it, remain.
TEST(ReportsApi, AnItemThatCannotBeStoredIsAServerErrorAndEarlierItemsStay) {
    TestApp app;
    auto result = import_document(app, R"({"suspect": {"id": 3, "name": "Rook"},
        "evidence": [{"file_name": "first", "suspect_id": 3}, {"file_name": null}]})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_FALSE(TestApp::json_of(result).contains("imported"));
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM suspects WHERE name = 'Rook'"), 1);
    // Only the presence of the link is checked, not the value 3, because that id belongs to the
    // document and the stored suspect need not have the same one.
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM evidence WHERE file_name = 'first' AND suspect_id IS NOT NULL"), 1);
}

}  // namespace
}  // namespace quill
