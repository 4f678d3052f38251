/*
 * Checks how a video becomes an MP4 preview, either in one call through generate_preview or in two
 * steps, where start_preview launches FFmpeg on a temporary file and finish_preview settles the
 * result under an item's id. Most tests put a small shell script in FFmpeg's place, so that the
 * output size, the recorded arguments or a hang are under the test's control. The outcome is
 * judged by the returned path, by what is left in the previews folder and by whether the script's
 * process still exists.
 */
#include "ingest/preview.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/layout.h"

#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::ClipOptions;
using testing::make_clip;
using testing::read_file;
using testing::TempDir;
using testing::write_script;

// The type of each top-level MP4 box, in file order.
std::vector<std::string> top_level_boxes(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::vector<std::string> types;
    unsigned char header[8];
    while (input.read(reinterpret_cast<char*>(header), 8)) {
        // The size is big-endian and counts the header too: bytes 00 00 00 20 mean 32, of which 24
        // are left to skip. The first byte is widened before its shift because 24 places could
        // overflow an int.
        std::uint64_t size = (std::uint64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        types.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        std::uint64_t header_size = 8;
        // A size of 1 says that the real size follows the type as a 64-bit number, which makes the
        // header 16 bytes long.
        if (size == 1) {
            unsigned char large[8];
            if (!input.read(reinterpret_cast<char*>(large), 8)) break;
            size = 0;
            for (unsigned char byte : large) size = (size << 8) | byte;
            header_size = 16;
        }
        // A size below the header's, such as 0 for a box that runs to the end of the file, ends
        // the walk; the unsigned subtraction below would wrap around. The box's type is already
        // recorded by then.
        if (size < header_size) break;
        input.seekg(static_cast<std::streamoff>(size - header_size), std::ios::cur);
    }
    return types;
}

// The order of the members matters: settings and clip take their paths from folder, so it must be
// built first. Tests may change settings freely, since GoogleTest builds a new fixture for each
// one.
class Preview : public ::testing::Test {
protected:
    TempDir folder;
    Settings settings = testing::settings_in(folder.path(), testing::all_capabilities());
    std::filesystem::path clip = folder.path() / "clip.mov";

    // Plain text is enough for the scripts, which never read their input. A test that really
    // decodes has to make its own clip.
    void SetUp() override { testing::write_file(clip, "stands in for a video"); }

    // A program in FFmpeg's place that writes `bytes` bytes to its last argument.
    void use_writer_of(int bytes) {
        // The empty loop leaves the last argument in `last`, and that is where the command line
        // carries the output path. The script ends normally whatever the size, so only the byte
        // count can decide the outcome.
        settings.ffmpeg_path =
            write_script(folder.path() / "fake-ffmpeg",
                         "for last; do :; done\nhead -c " + std::to_string(bytes) + " /dev/zero > \"$last\"")
                .string();
    }

    // A program in FFmpeg's place that writes its process id to `pid_file`,
    // starts its output and never ends.
    std::string stuck_ffmpeg(const std::filesystem::path& pid_file) {
        // `exec` turns the shell itself into the sleep, so the recorded id is that of the process
        // that stays. Without it the sleep would be a child with another id.
        return write_script(folder.path() / "stuck", "echo $$ > \"" + pid_file.string() +
                                                         "\"\nfor last; do :; done\nhead -c 500 /dev/zero > \"$last\"\n"
                                                         "exec sleep 300")
            .string();
    }
};

TEST_F(Preview, TranscodesToAFaststartH264AacMp4) {
    ClipOptions options;
    options.audio = true;
    options.frames = 25;
    // The source is MPEG-4 video in an AVI file, so H.264 in the result can only come from a
    // transcode and not from copied streams.
    options.video_codec = {"-c:v", "mpeg4"};
    const auto source = make_clip(folder.path(), "source.avi", options);
    const auto preview = generate_preview(settings, source, 12);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(*preview, settings.preview_dir / "12.mp4");
    EXPECT_EQ(testing::ffprobe_output({"-show_entries", "stream=codec_name", "-of", "csv=p=0", preview->string()}),
              "h264\naac\n");
    const std::vector<std::string> boxes = top_level_boxes(*preview);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // Both boxes must be found before their order means anything: if mdat were absent, its
    // iterator would be end() and the comparison would still pass.
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
}

TEST_F(Preview, RunsFfmpegWithExactlyTheseArguments) {
    const auto record = folder.path() / "arguments.txt";
    settings.ffmpeg_path =
        write_script(folder.path() / "recorder", "for a; do echo \"$a\"; done > \"" + record.string() + "\"").string();
    // The recorder writes one argument per line but no output file, so no preview comes back
    // although the arguments are on record.
    EXPECT_FALSE(generate_preview(settings, clip, 5).has_value());
    const std::string expected = "-i\n" + clip.string() +
                                 "\n-c:v\nlibx264\n-preset\nfast\n-crf\n23\n-c:a\naac\n-b:a\n128k\n-movflags\n"
                                 "+faststart\n-y\n" +
                                 (settings.preview_dir / "5.mp4").string() + "\n";
    EXPECT_EQ(read_file(record), expected);
}

TEST_F(Preview, SucceedsOnlyAbove100Bytes) {
    // The limit is exclusive: 101 bytes pass and 100 do not. The second run needs another id,
    // because 1.mp4 now exists and would be returned without a run.
    use_writer_of(101);
    EXPECT_EQ(generate_preview(settings, clip, 1), settings.preview_dir / "1.mp4");
    use_writer_of(100);
    EXPECT_EQ(generate_preview(settings, clip, 2), std::nullopt);
    // What failed is not left to be served as a preview.
    EXPECT_FALSE(std::filesystem::exists(settings.preview_dir / "2.mp4"));
}

TEST_F(Preview, AnExistingPreviewIsReturnedWithoutRunningFfmpeg) {
    const auto marker = folder.path() / "ran";
    settings.ffmpeg_path = write_script(folder.path() / "marker", "touch \"" + marker.string() + "\"").string();
    // One byte is far below the size a new preview needs, so this also shows that an existing file
    // is not measured again.
    testing::write_file(settings.preview_dir / "4.mp4", "x");
    EXPECT_EQ(generate_preview(settings, clip, 4), settings.preview_dir / "4.mp4");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(read_file(settings.preview_dir / "4.mp4"), "x");
}

TEST_F(Preview, AnFfmpegThatNeverEndsIsKilledAtTheTimeLimit) {
    const auto pid_file = folder.path() / "pid";
    settings.ffmpeg_path = stuck_ffmpeg(pid_file);
    settings.preview_time_limit = std::chrono::seconds(1);
    EXPECT_EQ(generate_preview(settings, clip, 8), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(settings.preview_dir / "8.mp4"));
    const pid_t pid = std::stoi(read_file(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody has waited for would still be found, so ESRCH shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(Preview, NoPreviewWithoutFfmpeg) {
    // Two separate causes are tried on copies of the settings: the capability is switched off, or
    // it is on and the path leads to no program.
    Settings absent = settings;
    absent.capabilities.has_ffmpeg = false;
    EXPECT_EQ(generate_preview(absent, clip, 3), std::nullopt);
    Settings missing = settings;
    missing.ffmpeg_path = (folder.path() / "no-such-ffmpeg").string();
    EXPECT_EQ(generate_preview(missing, clip, 3), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(settings.preview_dir / "3.mp4"));
}

// The names in the previews folder.
std::set<std::string> preview_folder(const Settings& settings) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(settings.preview_dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Whether the process whose id a script wrote to `pid_file` is gone.
bool has_ended(const std::filesystem::path& pid_file) {
    const pid_t pid = std::stoi(read_file(pid_file));
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Waits until a script has written its process id (and so is running).
void wait_for_pid_file(const std::filesystem::path& pid_file) {
    for (int round = 0; round < 3000; ++round) {
        std::error_code missing;
        // On failure file_size returns the largest value of its type, so the size alone would pass
        // for an absent file. An empty file does not count either, because the shell creates it
        // before echo writes the id.
        if (std::filesystem::file_size(pid_file, missing) > 0 && !missing) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // FAIL returns from this function only; the calling test goes on with its next line.
    FAIL() << "the script never started";
}

TEST_F(Preview, ADraftTranscodesWithTheSameArgumentsIntoATemporaryFileAndLandsUnderThePreviewName) {
    const auto record = folder.path() / "arguments.txt";
    settings.ffmpeg_path = write_script(folder.path() / "recorder",
                                        "for a; do echo \"$a\"; done > \"" + record.string() +
                                            "\"\nfor last; do :; done\nhead -c 200 /dev/zero > \"$last\"")
                               .string();
    std::optional<PreviewDraft> draft = start_preview(settings, clip);
    ASSERT_TRUE(draft.has_value());
    // The path is copied now because the draft is moved away below, while the expected arguments
    // still need it.
    const std::filesystem::path temporary = draft->file.path();
    EXPECT_EQ(temporary.parent_path(), settings.preview_dir);
    EXPECT_TRUE(temporary.filename().string().starts_with(kIncomingPrefix));
    // No argument names the output format, so FFmpeg chooses it by the extension, which the
    // temporary name must therefore carry.
    EXPECT_EQ(temporary.extension(), ".mp4");

    EXPECT_EQ(finish_preview(settings, std::move(draft), 5), settings.preview_dir / "5.mp4");
    std::string expected;
    for (const std::string& argument : preview_arguments(clip, temporary)) expected += argument + "\n";
    EXPECT_EQ(read_file(record), expected);
    EXPECT_EQ(std::filesystem::file_size(settings.preview_dir / "5.mp4"), 200u);
    // The temporary name is gone, so the file was moved and not copied.
    EXPECT_EQ(preview_folder(settings), std::set<std::string>{"5.mp4"});
}

// Whatever happens, a finished draft leaves the previews folder holding the
// preview or nothing: the outcomes are those of generate_preview.
TEST_F(Preview, AFinishedDraftGivesTheOutcomeOfGeneratePreview) {
    use_writer_of(101);
    EXPECT_EQ(finish_preview(settings, start_preview(settings, clip), 1), settings.preview_dir / "1.mp4");
    use_writer_of(100);
    EXPECT_EQ(finish_preview(settings, start_preview(settings, clip), 2), std::nullopt);
    EXPECT_EQ(preview_folder(settings), std::set<std::string>{"1.mp4"});

    Settings missing = settings;
    missing.ffmpeg_path = (folder.path() / "no-such-ffmpeg").string();
    // Whether a draft exists for a program that cannot be run is left open here; only the final
    // outcome is fixed.
    EXPECT_EQ(finish_preview(missing, start_preview(missing, clip), 3), std::nullopt);
    Settings absent = settings;
    absent.capabilities.has_ffmpeg = false;
    EXPECT_FALSE(start_preview(absent, clip).has_value());
    EXPECT_EQ(finish_preview(absent, std::nullopt, 3), std::nullopt);
    EXPECT_EQ(preview_folder(settings), std::set<std::string>{"1.mp4"});
}

TEST_F(Preview, ADraftRunningPastTheTimeLimitIsKilledAndRemoved) {
    const auto pid_file = folder.path() / "pid";
    settings.ffmpeg_path = stuck_ffmpeg(pid_file);
    settings.preview_time_limit = std::chrono::seconds(1);
    EXPECT_EQ(finish_preview(settings, start_preview(settings, clip), 8), std::nullopt);
    EXPECT_TRUE(has_ended(pid_file));
    EXPECT_TRUE(preview_folder(settings).empty());
}

// An ingest that fails while the transcode runs drops its draft: FFmpeg is
// stopped and its file removed, and a draft whose item already has a preview
// is dropped the same way.
TEST_F(Preview, ADroppedDraftStopsFfmpegAndLeavesNothing) {
    const auto pid_file = folder.path() / "pid";
    // The id is written after the output, the reverse of stuck_ffmpeg, so once wait_for_pid_file
    // returns the draft's file must exist.
    settings.ffmpeg_path =
        write_script(folder.path() / "stuck", "for last; do :; done\nhead -c 500 /dev/zero > \"$last\"\necho $$ > \"" +
                                                  pid_file.string() + "\"\nexec sleep 300")
            .string();
    {
        // The end of this block destroys the draft without finish_preview, so the checks after it
        // see what destruction alone does.
        std::optional<PreviewDraft> draft = start_preview(settings, clip);
        ASSERT_TRUE(draft.has_value());
        wait_for_pid_file(pid_file);
        EXPECT_TRUE(std::filesystem::exists(draft->file.path()));
    }
    EXPECT_TRUE(has_ended(pid_file));
    EXPECT_TRUE(preview_folder(settings).empty());

    // The old id must go first, or the next wait would return at once on the first run's file.
    std::filesystem::remove(pid_file);
    testing::write_file(settings.preview_dir / "4.mp4", "x");
    // start_preview is given no id, so it cannot know of 4.mp4; only finish_preview can, and it
    // keeps the old file and drops the draft.
    std::optional<PreviewDraft> draft = start_preview(settings, clip);
    wait_for_pid_file(pid_file);
    EXPECT_EQ(finish_preview(settings, std::move(draft), 4), settings.preview_dir / "4.mp4");
    EXPECT_TRUE(has_ended(pid_file));
    EXPECT_EQ(read_file(settings.preview_dir / "4.mp4"), "x");
    EXPECT_EQ(preview_folder(settings), std::set<std::string>{"4.mp4"});
}

}  // namespace
}  // namespace quill
