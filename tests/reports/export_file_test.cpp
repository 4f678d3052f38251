/*
 * Checks that an export is written to a temporary file in the exports folder and appears under its
 * final name only once the writer has succeeded. write_export_file hands its writer a stream and
 * write_export_file_at a path; both return the bare file name, which export_path turns into a full
 * path. Listing the folder afterwards shows whether a temporary file was left behind.
 */
#include "reports/export_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <stdexcept>

#include "support/test_app.h"

namespace quill {
namespace {

using testing::read_file;
using testing::TempDir;

// Names in the exports folder, hidden temporary files included.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportFile, WritesTheContentUnderTheExportName) {
    TempDir base;
    const Settings settings = settings_for_base(base.path());
    // The time is taken once because the export name depends on it; a second call to now() could
    // fall in the next second and give another name.
    const auto when = std::chrono::system_clock::now();
    const std::string name =
        write_export_file(settings, ExportKind::json, when, [](std::ostream& out) { out << "{\n  \"a\": 1\n}"; });
    EXPECT_EQ(name, export_file_name(ExportKind::json, when));
    EXPECT_EQ(read_file(export_path(settings, name)), "{\n  \"a\": 1\n}");
    const auto permissions = std::filesystem::status(export_path(settings, name)).permissions();
    // Other users must be able to read the finished file, whatever mode the temporary one had.
    EXPECT_NE(permissions & std::filesystem::perms::others_read, std::filesystem::perms::none);
    EXPECT_EQ(folder_entries(settings.export_dir), std::vector<std::string>{name});
}

TEST(ExportFile, ASecondExportOfTheSameSecondReplacesTheFirstWhole) {
    TempDir base;
    const Settings settings = settings_for_base(base.path());
    const auto when = std::chrono::system_clock::now();
    // The first export is far longer than the second, so writing over it in place without
    // truncating would leave 9999 old characters after the "b".
    const std::string first =
        write_export_file(settings, ExportKind::csv, when, [](std::ostream& out) { out << std::string(10000, 'a'); });
    const std::string second = write_export_file(settings, ExportKind::csv, when, [](std::ostream& out) { out << "b"; });
    EXPECT_EQ(first, second);
    EXPECT_EQ(read_file(export_path(settings, second)), "b");
    EXPECT_EQ(folder_entries(settings.export_dir), std::vector<std::string>{second});
}

TEST(ExportFile, APathWriterFillsTheTemporaryFile) {
    TempDir base;
    const Settings settings = settings_for_base(base.path());
    const auto when = std::chrono::system_clock::now();
    // Kept outside the lambda so that the test can check, after the call, that nothing remains at
    // the temporary path.
    std::filesystem::path seen;
    const std::string name = write_export_file_at(settings, ExportKind::pdf, when, [&](const std::filesystem::path& temporary) {
        seen = temporary;
        EXPECT_EQ(temporary.parent_path(), settings.export_dir);
        EXPECT_TRUE(temporary.filename().string().starts_with(kExportWritingPrefix));
        testing::write_file(temporary, "%PDF");
    });
    EXPECT_EQ(read_file(export_path(settings, name)), "%PDF");
    EXPECT_FALSE(std::filesystem::exists(seen));
}

TEST(ExportFile, AFailingWriterLeavesNoTemporaryAndKeepsTheEarlierFile) {
    TempDir base;
    const Settings settings = settings_for_base(base.path());
    const auto when = std::chrono::system_clock::now();
    // The failing calls below reuse this kind and time, so they aim at this same file and would
    // damage it if they wrote to it directly.
    const std::string name = write_export_file(settings, ExportKind::markdown, when, [](std::ostream& out) { out << "old"; });

    EXPECT_THROW(write_export_file(settings, ExportKind::markdown, when,
                                   [](std::ostream& out) {
                                       // Output comes before the throw, so the failure strikes a
                                       // partly written export.
                                       out << "half";
                                       throw std::runtime_error("The writer failed.");
                                   }),
                 std::runtime_error);
    EXPECT_THROW(write_export_file_at(settings, ExportKind::markdown, when,
                                      [](const std::filesystem::path&) { throw std::runtime_error("The writer failed."); }),
                 std::runtime_error);
    // A path writer that removes its file has written nothing to keep.
    EXPECT_THROW(write_export_file_at(settings, ExportKind::markdown, when,
                                      [](const std::filesystem::path& temporary) { std::filesystem::remove(temporary); }),
                 std::runtime_error);
    // Checked after all three failures: the content shows that the earlier export was not
    // replaced, the listing that no temporary file remains.
    EXPECT_EQ(read_file(export_path(settings, name)), "old");
    EXPECT_EQ(folder_entries(settings.export_dir), std::vector<std::string>{name});
}

TEST(ExportFile, AMissingExportsFolderIsMade) {
    TempDir base;
    // The test never makes "fresh" itself, so a successful write shows that the folders above the
    // export are created as needed.
    const Settings settings = settings_for_base(base.path() / "fresh");
    const std::string name = write_export_file(settings, ExportKind::html, std::chrono::system_clock::now(),
                                               [](std::ostream& out) { out << "<html>"; });
    EXPECT_EQ(read_file(export_path(settings, name)), "<html>");
}

}  // namespace
}  // namespace quill
