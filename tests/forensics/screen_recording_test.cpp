/*
 * Checks the screen recording analysis first in parts and then whole. Hand-made numbers go to the
 * resolution points, the strip means and the conclusion, so that each threshold can be met
 * exactly. Small clips and bad files then go through the full detection. The parts share one JSON
 * record: the resolution check adds its indicator to it, and the conclusion adds further
 * indicators, the confidence and the flags. The resolution points travel beside the record as a
 * plain number that the conclusion takes as its starting score.
 */
#include "forensics/screen_recording.h"

#include <gtest/gtest.h>

#include "forensics/analyses.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::TempDir;

// These texts are compared word for word inside whole records, so a change of wording in the
// analysis has to be made here too.
constexpr const char* kDetected =
    "This is likely someone recording their phone/app screen, not an original camera capture";
constexpr const char* kBright = "Consistent bright strip at top (status bar)";
constexpr const char* kDark = "Consistent dark strip at top (dark mode status bar)";
constexpr const char* kBottom = "Consistent strip at bottom (navigation bar)";
constexpr const char* kPortrait = "Portrait orientation (common for phone screen recording)";

TEST(PhoneResolution, EitherOrientationWithinFourPixels) {
    struct Case {
        std::int64_t width;
        std::int64_t height;
        int points;
    };
    // 1084x1916 is off by exactly 4 on both sides and still scores, while 1085x1920 is off by 5 on
    // one side and does not. 2778x1284 is a phone size lying on its side.
    const Case cases[] = {
        {1080, 1920, 30}, {1920, 1080, 30}, {1084, 1916, 30}, {1085, 1920, 0},
        {2778, 1284, 30}, {640, 480, 0},    {0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh record, because an indicator left by an earlier size would break
        // the comparison of the whole list.
        Json record = screen_recording_record();
        EXPECT_EQ(phone_resolution_points(c.width, c.height, record), c.points) << c.width << "x" << c.height;
        // Braces around one string make a JSON array of one element. The empty list has to be
        // spelled Json::array(), since empty braces would give null.
        const Json expected = c.points == 0 ? Json::array()
                                            : Json{"Resolution matches phone screen (" + std::to_string(c.width) + "x" +
                                                   std::to_string(c.height) + ")"};
        EXPECT_EQ(record["indicators"], expected) << c.width << "x" << c.height;
    }
}

TEST(StripValues, StripHeightsFollowTheReportedHeight) {
    // Every pixel of row r holds r.
    cv::Mat grey(60, 10, CV_8UC1);
    // With 60 rows the values stay within 8 bits, and the mean of a strip tells exactly which rows
    // were taken: rows 0 to 9 average 4.5 and rows 45 to 59 average 52.
    for (int row = 0; row < grey.rows; ++row) grey.row(row).setTo(row);
    struct Case {
        std::int64_t reported_height;
        double top;
        double bottom;
    };
    // The frame keeps its 60 rows while the reported height changes, so the strip size must come
    // from the reported number and still be held within the real frame. A height of -1 falls back
    // to the 5-row minimum.
    const Case cases[] = {
        {60, 2.0, 57.0},     // at least 5 rows each: 0..4 and 55..59
        {300, 4.5, 52.0},    // 10 rows at the top, 15 at the bottom
        {6000, 29.5, 29.5},  // more rows than the frame has: the whole frame
        {-1, 2.0, 57.0},
    };
    for (const Case& c : cases) {
        const StripValues values = strip_values(grey, c.reported_height);
        EXPECT_EQ(values.top, c.top) << c.reported_height;
        EXPECT_EQ(values.bottom, c.bottom) << c.reported_height;
    }
}

TEST(ConcludeScreenRecording, PointsIndicatorsAndFlags) {
    struct Case {
        const char* name;
        // The braces below fill the width, the height, the frame rate, and then one mean per
        // sampled frame for the top strip and for the bottom strip.
        ScreenSigns signs;
        int score;  // points before: the phone resolution
        int confidence;
        std::vector<std::string> indicators;  // after the phone resolution's
    };
    // The expected scores are sums. A steady bright top gives 25, a steady dark top 15, a steady
    // bottom 15, portrait 10 and an odd frame rate 10, so the first case is 30 + 25 + 15 + 10 =
    // 80. Limits are tested from both sides: a top mean of exactly 100 is not yet bright, and
    // 936/720 is exactly 1.3 and not yet portrait.
    const Case cases[] = {
        {"portrait phone with steady bright top",
         {1080, 1920, 30, {200, 201, 200}, {30, 30, 31}},
         30,
         80,
         {kBright, kBottom, kPortrait}},
        {"landscape phone with steady bottom", {1920, 1080, 30, {120, 60, 200}, {10, 10}}, 30, 45, {kBottom}},
        {"one frame, top between the thresholds", {640, 480, 25, {75}, {75}}, 0, 15, {kBottom}},
        {"one frame, dark top", {640, 480, 25, {40}, {200}}, 0, 30, {kDark, kBottom}},
        {"top mean exactly 100", {640, 480, 25, {100}, {0, 20}}, 0, 0, {}},
        {"no frames", {640, 480, 25, {}, {}}, 0, 0, {}},
        {"rate 20", {640, 480, 20, {}, {}}, 0, 0, {}},
        {"rate 30.5", {640, 480, 30.5, {}, {}}, 0, 0, {}},
        {"rate 59", {640, 480, 59, {}, {}}, 0, 0, {}},
        {"rate 0", {640, 480, 0, {}, {}}, 0, 0, {}},
        {"rate 19.9", {640, 480, 19.9, {}, {}}, 0, 10, {"Unusual frame rate (19.9 fps)"}},
        {"rate 30.6", {640, 480, 30.6, {}, {}}, 0, 10, {"Unusual frame rate (30.6 fps)"}},
        {"rate 58.9", {640, 480, 58.9, {}, {}}, 0, 10, {"Unusual frame rate (58.9 fps)"}},
        {"720x936", {720, 936, 30, {}, {}}, 0, 0, {}},
        {"720x937", {720, 937, 30, {}, {}}, 0, 10, {kPortrait}},
    };
    for (const Case& c : cases) {
        // The record starts without a resolution indicator even where the score starts at 30, so
        // the expected list holds just what the conclusion itself adds.
        Json record = screen_recording_record();
        conclude_screen_recording(c.signs, c.score, record);
        // The flags depend on the final score: 45 gives both flags, 30 gives an empty list.
        const bool detected = c.confidence >= 40;
        const Json flags =
            detected ? Json{"Screen recording detected (" + std::to_string(c.confidence) + "% confidence)", kDetected}
                     : Json::array();
        const Json expected{{"is_screen_recording", detected},
                            {"confidence", c.confidence},
                            {"indicators", c.indicators},
                            {"flags", flags}};
        EXPECT_EQ(record, expected) << c.name;
    }
}

// A clip of flat frames of one colour, made with the ffmpeg program.
std::filesystem::path flat_clip(const std::filesystem::path& folder, const std::string& colour, const std::string& size,
                                int rate) {
    // The colour names the file, so a second clip of the same colour in one folder replaces the
    // first; -y lets ffmpeg overwrite it without asking.
    const auto clip = folder / (colour + ".mp4");
    // An ASSERT macro would not compile here, as it returns without a value. After a failure the
    // path is still returned and the caller goes on.
    EXPECT_TRUE(
        testing::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=" + colour + ":s=" + size + ":r=" + std::to_string(rate), "-frames:v", "10",
                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()}));
    return clip;
}

TEST(ScreenRecordingDetection, AWhitePortraitPhoneScreenIsDetected) {
    TempDir folder;
    // All four sources of points apply: 30 for the size, 25 for the bright top, 15 for the bottom
    // and 10 for portrait.
    const Json record = forensic_screen_recording_detection(flat_clip(folder.path(), "white", "1080x1920", 30),
                                                            testing::all_capabilities());
    const Json expected{
        {"is_screen_recording", true},
        {"confidence", 80},
        {"indicators", {"Resolution matches phone screen (1080x1920)", kBright, kBottom, kPortrait}},
        {"flags", {"Screen recording detected (80% confidence)", kDetected}},
    };
    EXPECT_EQ(record, expected);
}

TEST(ScreenRecordingDetection, ASmallBlackClipHasSteadyDarkStripsOnly) {
    TempDir folder;
    // Dark top and steady bottom give 15 + 15 = 30, which stays under the 40 needed for detection.
    // The size is no phone's and is wider than high.
    const Json record = forensic_screen_recording_detection(flat_clip(folder.path(), "black", "64x48", 25),
                                                            testing::all_capabilities());
    const Json expected{
        {"is_screen_recording", false},
        {"confidence", 30},
        {"indicators", {kDark, kBottom}},
        {"flags", Json::array()},
    };
    EXPECT_EQ(record, expected);
}

TEST(ScreenRecordingDetection, AVideoReportingNoFramesKeepsItsResolutionPoints) {
    // A YUV4MPEG2 header without frames opens with a frame count of 0.
    TempDir folder;
    const auto video = folder.path() / "empty.y4m";
    testing::write_file(video, "YUV4MPEG2 W1080 H1920 F30:1 Ip A1:1 C420jpeg\n");
    // The size matches a phone, yet the confidence stays 0 and the portrait indicator is absent:
    // the failure comes before the conclusion writes its score.
    Json record = forensic_screen_recording_detection(video, testing::all_capabilities());
    ASSERT_TRUE(record.contains("error"));
    // The error has to be the last key. It is then removed so that the rest can be compared
    // without fixing its wording.
    EXPECT_EQ(record.back(), record["error"]);
    record.erase("error");
    const Json expected{
        {"is_screen_recording", false},
        {"confidence", 0},
        {"indicators", {"Resolution matches phone screen (1080x1920)"}},
        {"flags", Json::array()},
    };
    EXPECT_EQ(record, expected);
}

TEST(ScreenRecordingDetection, DefaultRecordWithoutCapabilityOrReadableVideo) {
    TempDir folder;
    const auto clip = flat_clip(folder.path(), "white", "1080x1920", 30);
    const auto text = folder.path() / "notes.mp4";
    testing::write_file(text, "not a video at all");
    // Pointers to members let one loop switch off a single capability at a time. The clip itself
    // would score 80, so a default record shows that the missing capability stopped the analysis.
    for (const auto flag : {&Capabilities::has_opencv, &Capabilities::has_numeric}) {
        Capabilities capabilities = testing::all_capabilities();
        capabilities.*flag = false;
        EXPECT_EQ(forensic_screen_recording_detection(clip, capabilities), screen_recording_record());
    }
    // A file that cannot be opened leaves the default record without an error entry, unlike the
    // video that opens but has no frames.
    EXPECT_EQ(forensic_screen_recording_detection(text, testing::all_capabilities()), screen_recording_record());
}

}  // namespace
}  // namespace quill
