/*
 * Checks that the combined run over a video gives the same results as the six separate analyses
 * called one after the other. The separate calls serve as the reference, so no expected values are
 * written out for most clips. Both sides get the same file, evidence id and settings, and their
 * JSON is compared as text. The inputs cover ordinary clips, very short ones, files that cannot be
 * read and missing capabilities.
 */
#include "forensics/video_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forensics/analyses.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::ClipOptions;
using testing::TempDir;

// The results map of a video as the six analyses give it one after the other.
Json one_after_another(const std::filesystem::path& file, std::int64_t evidence_id, const Settings& settings) {
    const Capabilities& capabilities = settings.capabilities;
    // Keys keep the order in which they are added, so the order of the assignments below is part
    // of what the tests compare.
    Json results = Json::object();
    results["scene"] = forensic_scene_analysis(file, evidence_id, capabilities);
    results["watermark"] = forensic_watermark_detection(file, capabilities);
    results["encoding"] = forensic_encoding_analysis(file, evidence_id, capabilities);
    results["screen_recording"] = forensic_screen_recording_detection(file, capabilities);
    results["lighting"] = forensic_lighting_analysis(file, capabilities);
    results["audio"] = forensic_audio_analysis(file, evidence_id, settings);
    return results;
}

std::vector<std::string> keys_of(const Json& results) {
    std::vector<std::string> keys;
    // Collects the keys in stored order, so a key in the wrong place fails as well as a missing
    // one.
    for (const auto& entry : results.items()) keys.push_back(entry.key());
    return keys;
}

// H.264 with B-frames and a key frame every 10 frames, so that most samples
// are reached by decoding forward from a key frame before them.
const std::vector<std::string> kShortGroups{"-c:v", "libx264", "-preset", "veryfast", "-g",
                                            "10",   "-bf",     "3",       "-pix_fmt", "yuv420p"};
// The container is named outright with -f, and the frames are stored raw, so there are no key
// frames to decode forward from.
const std::vector<std::string> kY4m{"-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe"};

TEST(VideoRun, GivesTheRecordsOfTheSixAnalysesInTurn) {
    struct Case {
        const char* name;
        ClipOptions options;
    };
    // An empty codec list leaves the choice to make_clip; the list is moved in because the lambda
    // owns its copy.
    auto clip = [](int width, int height, int frames, bool audio, std::vector<std::string> codec = {}) {
        ClipOptions options;
        options.width = width;
        options.height = height;
        options.frames = frames;
        options.audio = audio;
        options.video_codec = std::move(codec);
        return options;
    };
    // The frame counts matter most here. Clips of one, two and seven frames leave little to spread
    // samples over, and counts such as 61, 97 and 131 do not divide evenly.
    const Case cases[] = {
        {"with_audio.mp4", clip(160, 120, 61, true)},
        {"without_audio.mp4", clip(64, 48, 30, false)},
        {"two_frames.mp4", clip(64, 48, 2, true)},
        {"one_frame.mp4", clip(64, 48, 1, false)},
        {"seven_frames.mp4", clip(64, 48, 7, false)},
        {"short_groups.mp4", clip(320, 240, 97, true, kShortGroups)},
        {"portrait_groups.mkv", clip(90, 160, 131, false, kShortGroups)},
        {"frames.y4m", clip(64, 48, 13, false, kY4m)},
    };
    TempDir folder;
    const Settings settings = testing::settings_in(folder.path(), testing::all_capabilities());
    for (const Case& c : cases) {
        const auto file = testing::make_clip(folder.path(), c.name, c.options);
        // Three of the analyses take the evidence id, so both sides must be given the same one.
        const Json expected = one_after_another(file, 7, settings);
        const Json results = forensic_video_run(file, 7, settings);
        // Comparing the dumped text makes key order and number formatting count, not just equal
        // values.
        EXPECT_EQ(results.dump(), expected.dump()) << c.name;
        // This list is written out by hand, so it also holds if the reference helper above were
        // changed together with the run.
        EXPECT_EQ(keys_of(results),
                  (std::vector<std::string>{"scene", "watermark", "encoding", "screen_recording", "lighting", "audio"}))
            << c.name;
    }
}

TEST(VideoRun, FilesWithoutFramesOrThatDoNotOpen) {
    TempDir folder;
    const Settings settings = testing::settings_in(folder.path(), testing::all_capabilities());
    const auto header_only = folder.path() / "no_frames.y4m";
    testing::write_file(header_only, "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n");
    const auto text = folder.path() / "notes.mp4";
    testing::write_file(text, "not a video at all");
    // Three different failures: a file that opens but has no frames, one that is there but is no
    // video, and one that does not exist.
    for (const auto& file : {header_only, text, folder.path() / "missing.mp4"}) {
        EXPECT_EQ(forensic_video_run(file, 3, settings).dump(), one_after_another(file, 3, settings).dump()) << file;
    }
    // A video that reports no frames leaves nothing to divide for the at-most forms.
    EXPECT_TRUE(forensic_video_run(header_only, 3, settings)["watermark"].contains("error"));
}

TEST(VideoRun, AbsentCapabilitiesGiveWhatEachAnalysisGives) {
    TempDir folder;
    ClipOptions options;
    // The clip needs sound, otherwise the cases without FFmpeg or a WAV reader would have no audio
    // to miss.
    options.audio = true;
    const auto file = testing::make_clip(folder.path(), "clip.mp4", options);
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*drop)(Capabilities&);
    };
    const Case cases[] = {
        {"no OpenCV", [](Capabilities& c) { c.has_opencv = false; }},
        {"no numeric", [](Capabilities& c) { c.has_numeric = false; }},
        {"no FFmpeg", [](Capabilities& c) { c.has_ffmpeg = false; }},
        {"no WAV reader", [](Capabilities& c) { c.has_wav_reader = false; }},
    };
    for (const Case& c : cases) {
        // Starts from the full set each time, so exactly one capability is absent in each case.
        Capabilities capabilities = testing::all_capabilities();
        c.drop(capabilities);
        const Settings settings = testing::settings_in(folder.path(), capabilities);
        EXPECT_EQ(forensic_video_run(file, 5, settings).dump(), one_after_another(file, 5, settings).dump()) << c.name;
    }
}

}  // namespace
}  // namespace quill
