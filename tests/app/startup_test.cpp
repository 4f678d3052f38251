/*
 * Exercises the steps around the start of the service: finding ffmpeg, preparing the base folder,
 * printing the report and clearing up after an interrupted run. Apart from the report, which needs
 * no files, each test works in a temporary base folder. The settings derived from that base are
 * passed from step to step, and prepare_base writes the ffmpeg findings back into them. The search
 * path is an argument and the console a string stream, so a test can choose the one and compare
 * the other word for word.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/test_app.h"

namespace quill {
namespace {

using testing::TempDir;
using testing::write_file;

// The permissions are replaced, not added to: the owner gets them all, group and others none.
void make_executable(const std::filesystem::path& path) {
    write_file(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(Startup, FindsFfmpegBesideTheProgramFirst) {
    TempDir base;
    TempDir search;
    make_executable(search.path() / "ffmpeg");
    const std::string path = "/nonexistent:" + search.path().string();

    // A find on the search path is returned as the bare name; one beside the program is returned
    // with its full path.
    EXPECT_EQ(discover_ffmpeg(base.path(), path), "ffmpeg");
    EXPECT_EQ(discover_ffmpeg(base.path(), "/nonexistent"), std::nullopt);

    // A file without the executable permission is passed over, and the search goes on to the path.
    write_file(base.path() / "ffmpeg", "not executable");
    EXPECT_EQ(discover_ffmpeg(base.path(), path), "ffmpeg");
    make_executable(base.path() / "ffmpeg");
    EXPECT_EQ(discover_ffmpeg(base.path(), path), (base.path() / "ffmpeg").string());
    // ffmpeg.exe comes before ffmpeg in the same folder, and it is taken although it is empty and
    // was not made executable here.
    write_file(base.path() / "ffmpeg.exe", "");
    EXPECT_EQ(discover_ffmpeg(base.path(), path), (base.path() / "ffmpeg.exe").string());
}

TEST(Startup, PreparesFoldersAndDatabaseOnceAndReportsMissingFfmpeg) {
    TempDir base;
    Settings settings = settings_for_base(base.path());
    std::ostringstream console;
    std::string error;
    ASSERT_TRUE(prepare_base(settings, "/nonexistent", console, &error)) << error;
    EXPECT_EQ(console.str(), "[*] ffmpeg not found. Audio extraction disabled. Install ffmpeg for full forensics.\n");
    EXPECT_FALSE(settings.capabilities.has_ffmpeg);
    EXPECT_TRUE(settings.ffmpeg_path.empty());
    for (const char* folder : {"uploads", "thumbnails", "frames", "previews", "exports"}) {
        EXPECT_TRUE(std::filesystem::is_directory(base.path() / folder)) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(base.path() / "quillhaven.db"));

    // The second run meets existing folders and an existing database, and must leave the files in
    // them alone.
    write_file(base.path() / "uploads" / "kept.jpg", "bytes");
    // This needs an ffmpeg in /usr/bin or /bin of the machine that runs the test. The same
    // settings object is used again, so the flag and the path must change from their earlier
    // values.
    ASSERT_TRUE(prepare_base(settings, "/usr/bin:/bin", console, &error)) << error;
    EXPECT_EQ(testing::read_file(base.path() / "uploads" / "kept.jpg"), "bytes");
    EXPECT_TRUE(settings.capabilities.has_ffmpeg);
    EXPECT_EQ(settings.ffmpeg_path, "ffmpeg");
}

TEST(Startup, FailsWithASentenceWhenAFolderCannotBeMade) {
    TempDir base;
    // A plain file occupies the folder's name, so the folder cannot be created.
    write_file(base.path() / "uploads", "a file where a folder should be");
    Settings settings = settings_for_base(base.path());
    std::ostringstream console;
    std::string error;
    EXPECT_FALSE(prepare_base(settings, "", console, &error));
    EXPECT_NE(error.find("uploads"), std::string::npos);
    // The failure has to come before the database is made.
    EXPECT_FALSE(std::filesystem::exists(base.path() / "quillhaven.db"));
}

TEST(Startup, ReportShowsEachFlag) {
    Settings settings = settings_for_base("/opt/q");
    // The values go by position, so adding or reordering a member of Capabilities shifts what the
    // lines below should say.
    settings.capabilities = Capabilities{false, true, false, true, false, true, false, false};
    std::ostringstream console;
    print_report(settings, console);
    std::istringstream lines(console.str());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all[0], "");
    EXPECT_EQ(all[7], "    Metadata Forensics Toolkit v3.1");
    EXPECT_EQ(all[8], "    ");
    EXPECT_EQ(all[9], "[*] Database: /opt/q/quillhaven.db");
    EXPECT_EQ(all[10], "[*] libvips: MISSING | perceptual hashing: OK");
    EXPECT_EQ(all[11], "[*] OpenCV: MISSING | libavformat: OK");
    EXPECT_EQ(all[12], "[*] numeric arrays: OK | libsndfile: MISSING");
    EXPECT_EQ(all[13], "[*] ffmpeg: NOT FOUND (audio analysis disabled)");
    EXPECT_EQ(all[14], "[*] cairo PDF: MISSING");
    EXPECT_EQ(all[15], "[*] No file size limit.");
    EXPECT_EQ(all[16], "[*] http://127.0.0.1:7700");
}

TEST(Startup, SaysHowMuchAnInterruptedRunLeftBehind) {
    TempDir base;
    Settings settings = settings_for_base(base.path());
    std::ostringstream quiet;
    std::string error;
    ASSERT_TRUE(prepare_base(settings, "", quiet, &error)) << error;

    std::ostringstream nothing;
    tidy_after_interruption(settings, nothing);
    EXPECT_EQ(nothing.str(), "");

    // The two dot files lie in different folders and are counted together, hence 2. The third file
    // has an ordinary name but no evidence row, so it is moved instead of removed.
    write_file(settings.upload_dir / ".incoming-a1b2c3", "half");
    write_file(settings.export_dir / ".writing-a1b2c3", "half");
    write_file(settings.upload_dir / "20260101_000000_orphan.jpg", "orphan");
    std::ostringstream console;
    tidy_after_interruption(settings, console);
    EXPECT_EQ(console.str(), "[*] Removed 2 unfinished temporary files left by an earlier run.\n"
                             "[*] Moved 1 stored uploads that no evidence names into " +
                                 (base.path() / "unclaimed_uploads").string() + ".\n");
}

}  // namespace
}  // namespace quill
