/*
 * Checks which evidence and which suspect row read_selection takes from the database for an
 * export. The fixture gives each test its own database with a planted case, whose row ids serve as
 * the expected values. The optional suspect argument is text: it selects all evidence, one
 * suspect's evidence, or ends in an exception with a readable message.
 */
#include "reports/export_selection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "store/schema.h"
#include "support/case_rows.h"
#include "support/report_case.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

class ExportSelectionTest : public ::testing::Test {
protected:
    ExportSelectionTest() : settings(settings_for_base(base.path())) {
        // The tables must exist before plant_report_case can add rows.
        init_db(settings.db_path);
        ids = plant_report_case(settings);
    }

    // Keeps the order of the items, so comparing ids also checks the sorting.
    std::vector<std::int64_t> ids_of(const HeldSelection& selection) {
        std::vector<std::int64_t> result;
        for (const Json& item : selection.items) result.push_back(item["id"].get<std::int64_t>());
        return result;
    }

    // Members are initialised in declaration order, and settings is built from base.path(), so
    // base must stay above it.
    TempDir base;
    Settings settings;
    ReportCase ids;
};

TEST_F(ExportSelectionTest, AllEvidenceOldestFirstWithoutASuspect) {
    // No argument and an empty one mean the same: no filter and a null suspect.
    for (const std::optional<std::string>& argument : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const HeldSelection selection = read_selection(settings.db_path, argument);
        EXPECT_EQ(ids_of(selection), (std::vector{ids.video_id, ids.photo_id, ids.other_id}));
        EXPECT_TRUE(selection.suspect.is_null());
    }
}

TEST_F(ExportSelectionTest, OneSuspectsEvidenceWithItsRow) {
    // For id 1 the second form is " +01 ", so blanks, a plus sign and leading zeros are accepted.
    for (const std::string& argument : {std::to_string(ids.suspect_id), " +0" + std::to_string(ids.suspect_id) + " "}) {
        const HeldSelection selection = read_selection(settings.db_path, argument);
        EXPECT_EQ(ids_of(selection), (std::vector{ids.video_id, ids.photo_id})) << argument;
        ASSERT_TRUE(selection.suspect.is_object());
        EXPECT_EQ(selection.suspect["name"], "Rook & \"Co\"");
        EXPECT_EQ(selection.suspect.begin().key(), "id");
    }
}

TEST_F(ExportSelectionTest, DecodesTheIndicatorsAndKeepsTheColumnOrder) {
    const HeldSelection selection = read_selection(settings.db_path, std::nullopt);
    const Json& video = selection.items[0];
    const Json& photo = selection.items[1];
    // No report shows the metadata map.
    EXPECT_FALSE(video.contains("metadata_json"));
    EXPECT_EQ(video["stripping_indicators"], Json::array());
    EXPECT_EQ(photo["stripping_indicators"], (Json{"No EXIF data found.", "Software tag says \"x\" & <y>."}));
    EXPECT_TRUE(photo["gps_alt"].is_null());
    // A Json object sorted by key would put "added_at" before "id"; finding them last and first
    // shows that the column order survives.
    std::vector<std::string> keys;
    for (const auto& [key, value] : photo.items()) keys.push_back(key);
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_EQ(keys.front(), "id");
    EXPECT_EQ(keys[33], "stripping_detected");
    EXPECT_EQ(keys.back(), "added_at");
}

TEST_F(ExportSelectionTest, UndecodableIndicatorsStayText) {
    // The late date sorts this row last, so items.back() finds it. Its text is not valid JSON and
    // must come through unchanged instead of failing the export.
    plant_evidence(
        settings,
        {{"stripping_indicators", "oops"}, {"added_at", "2027-01-01T00:00:00"}});
    const HeldSelection selection = read_selection(settings.db_path, std::nullopt);
    EXPECT_EQ(selection.items.back()["stripping_indicators"], "oops");
}

TEST_F(ExportSelectionTest, ABadSuspectIdIsAServerFailureThatSaysWhy) {
    struct Case {
        std::string argument;
        std::string message;
    };
    // The twenty-digit id exceeds a 64-bit integer, yet it is a whole number, so it must be
    // reported as unknown and not as malformed.
    const Case cases[] = {
        {"abc", "The suspect id \"abc\" is not a whole number."},
        {"1.5", "The suspect id \"1.5\" is not a whole number."},
        {"999", "No suspect has the id 999."},
        {"-1", "No suspect has the id -1."},
        {"99999999999999999999", "No suspect has the id 99999999999999999999."},
    };
    for (const Case& c : cases) {
        // The try block lets the message be compared whole; reaching ADD_FAILURE means that
        // nothing was thrown.
        try {
            read_selection(settings.db_path, c.argument);
            ADD_FAILURE() << c.argument << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace quill::testing
