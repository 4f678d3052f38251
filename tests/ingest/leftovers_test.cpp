// Start-up tidying of what an abruptly ended run leaves behind: a base folder
// prepared as a kill during uploads, an export and an audio analysis leaves it.
#include "ingest/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/layout.h"
#include "store/schema.h"
#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own base folder with the working folders and an initialised database, but
// without a running service, so that tidy_leftovers can be called directly as at start-up.
class Leftover : public ::testing::Test {
protected:
    Leftover() : settings(settings_for_base(base.path())) {
        for (const fs::path& folder : {settings.upload_dir, settings.thumb_dir, settings.frames_dir,
                                       settings.preview_dir, settings.export_dir})
            fs::create_directories(folder);
        init_db(settings.db_path);
        init_forensic_db(settings.db_path);
    }

    // Must stay declared before settings: members are initialised in the order of declaration, and
    // settings is built from this folder's path.
    TempDir base;
    Settings settings;
};

TEST_F(Leftover, RemovesUnfinishedTemporariesAndSetsAsideUnclaimedUploadsOnly) {
    // A committed item with its stored file, thumbnail, frames and preview.
    const std::int64_t id = plant_evidence(settings, {{"file_path", "20260101_000000_kept.jpg"}});
    // This is the name in the row's file_path, and that match is what makes the upload claimed.
    write_file(settings.upload_dir / "20260101_000000_kept.jpg", "kept");
    write_file(thumbnail_path(settings, id), "thumb");
    fs::create_directories(frame_folder(settings, id));
    write_file(frame_folder(settings, id) / frame_file_name(0), "frame");
    write_file(preview_path(settings, id), "preview");
    write_file(export_path(settings, "quillhaven_export_20260101_000000.json"), "{}");
    // Lies where the extracted audio goes and has the same extension, but must stay: being a WAV
    // file in this folder is not reason enough for removal.
    write_file(settings.frames_dir / "audio_notes.wav", "not one of ours");
    // What the kill left.
    write_file(settings.upload_dir / ".incoming-a1b2c3", "half an upload");
    write_file(settings.upload_dir / ".incoming-d4e5f6", "");
    write_file(settings.export_dir / ".writing-x9y8z7", "half a report");
    write_file(settings.thumb_dir / ".incoming-t1u2v3", "a thumbnail never moved into place");
    write_file(settings.preview_dir / ".incoming-p1q2r3.mp4", "a transcode cut short");
    // Belongs to the committed item and goes all the same, because it is only an intermediate file
    // of the analysis.
    write_file(audio_wav_path(settings, id), "RIFF");
    // No row names this file or the next. They are complete uploads and may matter to someone, so
    // they are moved and not deleted.
    write_file(settings.upload_dir / "20260101_000001_orphan.jpg", "stored, row never committed");
    write_file(settings.upload_dir / "20260101_000002_other.mp4", "another");
    // A name set aside by an earlier start-up is not overwritten.
    write_file(unclaimed_uploads_folder(settings) / "20260101_000002_other.mp4", "earlier");

    const Leftovers leftovers = tidy_leftovers(settings);
    // Two in the upload folder, one of them empty, and one each among the exports, thumbnails and
    // previews make five; the extracted audio is the sixth.
    EXPECT_EQ(leftovers.temporaries_removed, 6u);
    EXPECT_EQ(leftovers.uploads_set_aside, 2u);

    EXPECT_EQ(read_file(settings.upload_dir / "20260101_000000_kept.jpg"), "kept");
    EXPECT_TRUE(fs::exists(thumbnail_path(settings, id)));
    EXPECT_TRUE(fs::exists(frame_folder(settings, id) / frame_file_name(0)));
    EXPECT_TRUE(fs::exists(preview_path(settings, id)));
    EXPECT_TRUE(fs::exists(export_path(settings, "quillhaven_export_20260101_000000.json")));
    EXPECT_TRUE(fs::exists(settings.frames_dir / "audio_notes.wav"));
    EXPECT_FALSE(fs::exists(settings.upload_dir / ".incoming-a1b2c3"));
    EXPECT_FALSE(fs::exists(settings.upload_dir / ".incoming-d4e5f6"));
    EXPECT_FALSE(fs::exists(settings.export_dir / ".writing-x9y8z7"));
    EXPECT_FALSE(fs::exists(settings.thumb_dir / ".incoming-t1u2v3"));
    EXPECT_FALSE(fs::exists(settings.preview_dir / ".incoming-p1q2r3.mp4"));
    EXPECT_FALSE(fs::exists(audio_wav_path(settings, id)));

    const fs::path aside = unclaimed_uploads_folder(settings);
    EXPECT_FALSE(fs::exists(settings.upload_dir / "20260101_000001_orphan.jpg"));
    EXPECT_EQ(read_file(aside / "20260101_000001_orphan.jpg"), "stored, row never committed");
    // On a clash the file set aside earlier keeps its name and content, and the newcomer gets the
    // prefix "1_".
    EXPECT_EQ(read_file(aside / "20260101_000002_other.mp4"), "earlier");
    EXPECT_EQ(read_file(aside / "1_20260101_000002_other.mp4"), "another");

    // A second start-up finds nothing more to do.
    const Leftovers again = tidy_leftovers(settings);
    // Zero in both counts also shows that files already set aside are not picked up again.
    EXPECT_EQ(again.temporaries_removed, 0u);
    EXPECT_EQ(again.uploads_set_aside, 0u);
}

// If no rows can be read, every upload would look unclaimed, so none may be moved. Temporaries are
// recognised by their names alone and are still removed.
TEST_F(Leftover, WithoutReadableRowsNoUploadIsTakenForUnclaimed) {
    write_file(settings.upload_dir / "20260101_000000_kept.jpg", "kept");
    write_file(settings.upload_dir / ".incoming-a1b2c3", "half an upload");
    // The file has to go first, since a folder cannot be created under a name that a regular file
    // holds.
    fs::remove(settings.db_path);
    fs::create_directories(settings.db_path);  // a folder where the database should be

    const Leftovers leftovers = tidy_leftovers(settings);
    EXPECT_EQ(leftovers.temporaries_removed, 1u);
    EXPECT_EQ(leftovers.uploads_set_aside, 0u);
    EXPECT_TRUE(fs::exists(settings.upload_dir / "20260101_000000_kept.jpg"));
}

}  // namespace
}  // namespace quill::testing
