// Videos through the whole service: the evidence row, the derived files and
// the fallbacks, and damaged files that must neither crash nor hang it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <regex>
#include <set>
#include <sstream>

#include "ingest/frames.h"
#include "ingest/preview.h"
#include "ingest/records.h"
#include "ingest/thumbnail.h"
#include "store/db.h"
#include "core/layout.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::ClipOptions;
using testing::file_part;
using testing::make_clip;
using testing::read_file;
using testing::TempDir;
using testing::TestApp;

constexpr const char* kNoContainer = "No container metadata found -- video metadata may have been stripped";

// Gives a null value when no reply came, so callers check is_object before they read fields.
// ASSERT cannot be used here because it returns without a value.
Json upload(const TestApp& app, const std::filesystem::path& clip) {
    auto client = app.client();
    httplib::MultipartFormDataItems items{file_part("file", clip.filename().string(), read_file(clip), "video/mp4")};
    auto result = client.Post("/api/analyze", items);
    EXPECT_TRUE(result) << clip;
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << clip << " " << result->body;
    return TestApp::json_of(result);
}

Json evidence_row(const TestApp& app, std::int64_t id) {
    // Reads the row straight from the database, so the tests see what was stored and not what the
    // service says about it.
    return get_db(app.settings().db_path, Access::read,
                  [&](Db& db) { return query_row(db, "SELECT * FROM evidence WHERE id=?", id); });
}

Json frame_rows(const TestApp& app, std::int64_t id) {
    return get_db(app.settings().db_path, Access::read, [&](Db& db) {
        // Ordering by id gives the rows in the order they were inserted, which lets a test match
        // them to samples by index.
        return query_rows(
            db, "SELECT frame_number,file_path,phash FROM extracted_frames WHERE evidence_id=? ORDER BY id", id);
    });
}

// The names in the previews folder.
std::set<std::string> preview_folder(const TestApp& app) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app.settings().preview_dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A program in FFmpeg's place that never ends unless its input's name
// contains "quick" (then it writes a small preview and ends). Each one that
// stays appends its process id to `pid_file` once its output exists.
std::string stuck_ffmpeg(const std::filesystem::path& folder, const std::filesystem::path& pid_file) {
    // The command line begins with -i and the input, so $2 is the input path; the name of the
    // upload has to survive in the stored name for the match to work. The output is written before
    // the match, so a quick run leaves 500 bytes, above the 100 that a preview must exceed. Ids
    // are appended because several scripts may share the file.
    return testing::write_script(folder / "stuck-ffmpeg",
                                 "for last; do :; done\nhead -c 500 /dev/zero > \"$last\"\n"
                                 "case \"$2\" in *quick*) exit 0;; esac\n"
                                 "echo $$ >> \"" + pid_file.string() + "\"\nexec sleep 300")
        .string();
}

// Every process id in `pid_file` belongs to a process that has ended.
void expect_all_ended(const std::filesystem::path& pid_file) {
    // A script stopped before its echo leaves no id, and perhaps no file; then there is nothing to
    // check and the helper passes.
    std::istringstream lines(std::filesystem::exists(pid_file) ? read_file(pid_file) : "");
    for (pid_t pid; lines >> pid;) {
        // Signal 0 only tests for the process. A child that was killed but never waited for would
        // still be found.
        EXPECT_EQ(::kill(pid, 0), -1) << pid;
        EXPECT_EQ(errno, ESRCH) << pid;
    }
}

std::vector<std::string> keys_of(const Json& object) {
    // Only the names of the fields are compared, because the values vary with how much of a
    // damaged file can be read.
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(VideoIngest, AVideoGetsItsRecordHashesThumbnailFramesAndPreview) {
    TestApp app;
    TempDir folder;
    ClipOptions options;
    options.width = 96;
    options.height = 64;
    options.frames = 60;
    options.audio = true;
    const Json reply = upload(app, make_clip(folder.path(), "harbour.mp4", options));
    ASSERT_TRUE(reply.is_object());
    const std::int64_t id = reply["id"];
    EXPECT_EQ(reply["media_type"], "video");
    EXPECT_EQ(reply["metadata"]["fields"]["Resolution"], "96x64");
    EXPECT_TRUE(std::regex_match(reply["hashes"]["phash"].get<std::string>(), std::regex("[0-9a-f]{16}")));

    const Json row = evidence_row(app, id);
    EXPECT_EQ(row["width"], 96);
    EXPECT_EQ(row["height"], 64);
    EXPECT_EQ(row["fps"], 25.0);
    EXPECT_EQ(row["frame_count"], 60);
    // 60 frames at 25 per second last 2.4 seconds.
    EXPECT_EQ(row["duration"], 2.4);
    EXPECT_EQ(row["codec"], "h264");
    EXPECT_EQ(row["audio_codec"], "aac");
    EXPECT_EQ(row["audio_sample_rate"], 44100);
    // The exact bitrate depends on the encoder, so only a lower bound is checked.
    EXPECT_GT(row["bitrate"].get<std::int64_t>(), 1000);
    EXPECT_EQ(row["frames_extracted"], 8);
    // The column holds JSON as text and must be parsed before it can equal the object in the
    // reply.
    EXPECT_EQ(Json::parse(row["metadata_json"].get<std::string>()), reply["metadata"]["raw"]);

    const Json frames = frame_rows(app, id);
    ASSERT_EQ(frames.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        // The samples lie 7 frames apart, which is 60 / 8 rounded down: frames 0, 7, 14 and so on
        // up to 49.
        EXPECT_EQ(frames[i]["frame_number"], i * 7);
        // The stored path is relative to the frames folder, and the file is named by the sample's
        // index, not by its frame number.
        EXPECT_EQ(frames[i]["file_path"], std::to_string(id) + "/" + frame_file_name(i));
        EXPECT_TRUE(std::filesystem::exists(app.settings().frames_dir / frames[i]["file_path"].get<std::string>()));
    }
    EXPECT_TRUE(std::filesystem::exists(thumbnail_path(app.settings(), id)));
    EXPECT_GT(std::filesystem::file_size(preview_path(app.settings(), id)), 100u);
    // The transcode's temporary file became the preview.
    EXPECT_EQ(preview_folder(app), std::set<std::string>{std::to_string(id) + ".mp4"});
}

// The transcode starts as soon as the file is stored; a request that fails
// afterwards (here at the frame rows) stops it and keeps no part of it.
TEST(VideoIngest, ARequestThatFailsWhileTheTranscodeRunsLeavesNoPreviewBehind) {
    // The folder is declared before the app so that it outlives it: the app's settings point to a
    // script in there.
    TempDir folder;
    const auto pid_file = folder.path() / "pids";
    TestApp app(testing::all_capabilities(),
                [&](Settings& settings) { settings.ffmpeg_path = stuck_ffmpeg(folder.path(), pid_file); });
    get_db(app.settings().db_path, Access::write, [](Db& db) {
        // The trigger makes the insert of a frame row fail, which sets the point of failure
        // without touching the service. By then the transcode has been started.
        execute(db, "CREATE TRIGGER refuse_frames BEFORE INSERT ON extracted_frames "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    auto client = app.client();
    const auto clip = make_clip(folder.path(), "harbour.mp4", ClipOptions{});
    const auto result =
        client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", "harbour.mp4", read_file(clip))});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    // The script would sleep for 300 seconds, and its 500 bytes would be enough for a preview, so
    // an empty folder means that the draft was dropped and not finished.
    EXPECT_TRUE(preview_folder(app).empty());
    expect_all_ended(pid_file);
}

// A batch that stops at a file drops the transcodes of that file and of any
// later one already stored; the file before it keeps its preview.
TEST(VideoIngest, ABatchThatStopsLeavesOnlyThePreviewsOfTheFilesBeforeTheFailure) {
    TempDir folder;
    const auto pid_file = folder.path() / "pids";
    TestApp app(testing::all_capabilities(),
                [&](Settings& settings) { settings.ffmpeg_path = stuck_ffmpeg(folder.path(), pid_file); });
    get_db(app.settings().db_path, Access::write, [](Db& db) {
        // Only the row of second.mp4 is refused, so the batch gets past its first file and stops
        // at the next.
        execute(db, "CREATE TRIGGER refuse_second BEFORE INSERT ON evidence WHEN NEW.file_name = 'second.mp4' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    const std::string bytes = read_file(make_clip(folder.path(), "clip.mp4", ClipOptions{}));
    httplib::MultipartFormDataItems form;
    // The three uploads have the same bytes and differ in name alone. Their order matters: one
    // before the failure, one at it and one after it.
    for (const char* name : {"quick.mp4", "second.mp4", "third.mp4"}) form.push_back(file_part("files", name, bytes));
    auto client = app.client();
    const auto result = client.Post("/api/analyze/batch", form);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    const Json rows = get_db(app.settings().db_path, Access::read,
                             [](Db& db) { return query_rows(db, "SELECT id,file_name FROM evidence"); });
    // The first file's row outlives the failure, so the batch is not undone as a whole, and
    // third.mp4 gets no row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["file_name"], "quick.mp4");
    // Comparing the whole folder also catches temporary files left by the dropped transcodes.
    EXPECT_EQ(preview_folder(app), std::set<std::string>{std::to_string(rows[0]["id"].get<std::int64_t>()) + ".mp4"});
    expect_all_ended(pid_file);
}

TEST(VideoIngest, WithoutOpenCvContainerReaderOrFfmpegTheFallbacksHold) {
    Capabilities flags = testing::all_capabilities();
    flags.has_opencv = false;
    flags.has_container_meta = false;
    flags.has_ffmpeg = false;
    TestApp app(flags);
    TempDir folder;
    const Json reply = upload(app, make_clip(folder.path(), "quiet.mp4", ClipOptions{}));
    ASSERT_TRUE(reply.is_object());
    const std::int64_t id = reply["id"];
    // The expected record is the blank one with only the stripping entry changed, so the
    // comparison also shows that the other fields keep their defaults.
    Json expected = video_metadata_record();
    expected["stripping"] = {{"detected", true}, {"indicators", {kNoContainer}}};
    EXPECT_EQ(reply["metadata"], expected);
    EXPECT_EQ(reply["hashes"]["phash"], "");
    EXPECT_EQ(evidence_row(app, id)["frames_extracted"], 0);
    EXPECT_FALSE(std::filesystem::exists(thumbnail_path(app.settings(), id)));
    // Not even an empty folder is made for the frames.
    EXPECT_FALSE(std::filesystem::exists(frame_folder(app.settings(), id)));
    EXPECT_FALSE(std::filesystem::exists(preview_path(app.settings(), id)));
}

TEST(VideoIngest, TruncatedVideosAreIngestedWithoutHarm) {
    TestApp app;
    TempDir folder;
    ClipOptions options;
    options.frames = 50;
    options.audio = true;
    std::vector<std::filesystem::path> sources{make_clip(folder.path(), "whole.mp4", options),
                                               make_clip(folder.path(), "whole.mkv", options)};
    // The codec is changed only after the MP4 and MKV clips are made, so it applies to the AVI
    // clip alone.
    options.video_codec = {"-c:v", "mpeg4"};
    sources.push_back(make_clip(folder.path(), "whole.avi", options));

    const std::vector<std::string> record_keys = keys_of(video_metadata_record());
    for (const auto& source : sources) {
        const auto size = std::filesystem::file_size(source);
        // The cuts run from an empty file to one that lacks just its tail. A source of 20000 bytes
        // gives lengths of 0 at 0.0, 2000 at 0.1 and 12000 at 0.6.
        for (const double fraction : {0.0, 0.01, 0.1, 0.35, 0.6, 0.97}) {
            const auto length = static_cast<std::uintmax_t>(size * fraction);
            // The copy keeps its source's extension, so it is still uploaded under a video's name;
            // the length keeps the names of the cuts apart.
            const auto cut = testing::truncated_copy(
                source, folder.path() / ("cut" + std::to_string(length) + source.extension().string()), length);
            const Json reply = upload(app, cut);
            ASSERT_TRUE(reply.is_object()) << cut;
            // The record has the same fields in the same order however little could be read, so
            // readers of it need not test for absent keys.
            EXPECT_EQ(keys_of(reply["metadata"]), record_keys) << cut;
            const std::int64_t id = reply["id"];
            const Json frames = frame_rows(app, id);
            // No number of frames is demanded, but the count in the evidence row must agree with
            // the frame rows, even when there are none.
            EXPECT_EQ(evidence_row(app, id)["frames_extracted"], frames.size()) << cut;
            for (const Json& frame : frames) {
                EXPECT_TRUE(std::filesystem::exists(app.settings().frames_dir / frame["file_path"].get<std::string>()));
            }
            const auto preview = preview_path(app.settings(), id);
            // A cut file may end up without a preview; one that does exist must be above the size
            // limit.
            if (std::filesystem::exists(preview)) EXPECT_GT(std::filesystem::file_size(preview), 100u) << cut;
        }
    }
}

}  // namespace
}  // namespace quill
