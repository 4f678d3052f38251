/*
 * Runs forensic_lighting_analysis on small clips of known colour and compares the record it
 * returns: light type, brightness curve, colour temperature, flags and details. Steady clips check
 * how one level is classed, a flickering clip checks sampling and spread, and a still picture
 * checks the case of one frame. The last test expects the default record when a capability is off
 * or the input yields no frame.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

#include "forensics/analyses.h"
#include "support/pictures.h"
#include "support/rgb_clips.h"
#include "support/test_app.h"
#include "util/text_forms.h"

namespace quill {
namespace {

using testing::RgbClip;
using testing::TempDir;

constexpr const char* kVeryLow = "Very low light conditions (nighttime or intentionally dark)";
constexpr const char* kVariation = "Significant brightness variation (lighting changes, movement, or flickering)";

// Written out by hand and not taken from the code under test, so a changed default makes the tests
// fail.
Json default_lighting() {
    return Json{{"lighting_type", "unknown"},
                {"brightness_over_time", Json::array()},
                {"color_temp", "unknown"},
                {"flags", Json::array()},
                {"details", Json::object()}};
}

TEST(LightingAnalysis, ClassifiesSteadyLight) {
    // Four frames, so four samples at 0.04 s apart; grey levels as BT.601 gives them.
    struct Case {
        const char* blue;
        const char* green;
        const char* red;
        double level;
        const char* type;
        Json flags;
        const char* temperature;
        Json ratio;  // null when no frame has red
    };
    // BT.601 weighs red by 0.299, green by 0.587 and blue by 0.114. Blue 200 with the others at
    // 100 gives 22.8 + 58.7 + 29.9 = 111.4, stored as 111. Pure blue reaches only 29 and so counts
    // as very low light. Blue over red is 2.0 for the cool case and 0.5 for the warm one; with red
    // at 0 no ratio can be formed, so the temperature stays unknown and the detail is left out.
    const Case cases[] = {
        {"30", "30", "30", 30.0, "very low light", {kVeryLow}, "neutral", 1.0},
        {"60", "60", "60", 60.0, "low light", Json::array(), "neutral", 1.0},
        {"128", "128", "128", 128.0, "normal", Json::array(), "neutral", 1.0},
        {"220", "220", "220", 220.0, "bright", Json::array(), "neutral", 1.0},
        {"200", "100", "100", 111.0, "normal", Json::array(), "cool/blue (fluorescent or daylight)", 2.0},
        {"100", "100", "200", 130.0, "normal", Json::array(), "warm/orange (incandescent or sunset)", 0.5},
        {"255", "0", "0", 29.0, "very low light", {kVeryLow}, "unknown", nullptr},
    };
    TempDir folder;
    int made = 0;
    for (const Case& c : cases) {
        RgbClip clip;
        clip.frames = 4;
        clip.blue = c.blue;
        clip.green = c.green;
        clip.red = c.red;
        const auto path = testing::make_rgb_clip(folder.path(), "clip" + std::to_string(made++) + ".avi", clip);
        Json details{{"avg_brightness", c.level}, {"brightness_variance", 0.0}};
        if (!c.ratio.is_null()) details["blue_red_ratio"] = c.ratio;
        Json curve = Json::array();
        // The sample times 0, 0.04, 0.08 and 0.12 s are rounded to one decimal. Samples whose
        // times become equal are kept apart.
        for (double t : {0.0, 0.0, 0.1, 0.1}) curve.push_back(Json{{"t", t}, {"b", c.level}});
        const Json expected{{"lighting_type", c.type},
                            {"brightness_over_time", curve},
                            {"color_temp", c.temperature},
                            {"flags", c.flags},
                            {"details", details}};
        EXPECT_EQ(forensic_lighting_analysis(path, testing::all_capabilities()), expected) << c.type << " " << c.blue;
    }
}

TEST(LightingAnalysis, SamplesTwentyFramesAndFlagsFlicker) {
    // 100 frames at 25 fps: samples at 0, 5, ..., 95, alternately black and white.
    TempDir folder;
    RgbClip clip;
    clip.frames = 100;
    // N is the frame number: frames 0 to 4 are black, 5 to 9 white, and so on. The comma is
    // escaped because FFmpeg's filter syntax would take it as a separator.
    clip.red = clip.green = clip.blue = "255*mod(floor(N/5)\\,2)";
    const Json record = forensic_lighting_analysis(testing::make_rgb_clip(folder.path(), "flicker.avi", clip),
                                                   testing::all_capabilities());
    Json curve = Json::array();
    for (int i = 0; i < 20; ++i)
        curve.push_back(Json{{"t", round_half_even(i * 5 / 25.0, 1)}, {"b", i % 2 ? 255.0 : 0.0}});
    EXPECT_EQ(record["brightness_over_time"], curve);
    // The type follows the average alone, so light that is never near 127.5 still counts as
    // normal. Only the flag tells it from steady light.
    EXPECT_EQ(record["lighting_type"], "normal");
    EXPECT_EQ(record["flags"], Json({kVariation}));
    // Ten samples of 0 and ten of 255 average 127.5, and each lies 127.5 from that mean.
    // brightness_variance is thus a spread in grey levels; in squared levels it would be 16256.25.
    EXPECT_EQ(record["details"],
              Json({{"avg_brightness", 127.5}, {"brightness_variance", 127.5}, {"blue_red_ratio", 1.0}}));
    EXPECT_EQ(record["color_temp"], "neutral");
}

TEST(LightingAnalysis, APhotoIsOneFrameAtTimeZero) {
    TempDir folder;
    const auto path = folder.path() / "dim.jpg";
    // JPEG is lossy and may shift a level, so the class and the time are checked but not the exact
    // brightness.
    testing::write_picture(path, cv::Mat(16, 16, CV_8UC3, cv::Scalar(60, 60, 60)), 100);
    const Json record = forensic_lighting_analysis(path, testing::all_capabilities());
    ASSERT_EQ(record["brightness_over_time"].size(), 1u);
    EXPECT_EQ(record["brightness_over_time"][0]["t"], 0.0);
    EXPECT_EQ(record["lighting_type"], "low light");
}

TEST(LightingAnalysis, GivesTheDefaultRecordWithoutCapabilitiesOrInput) {
    TempDir folder;
    const auto path = testing::make_rgb_clip(folder.path(), "grey.avi", RgbClip{});
    const auto text = folder.path() / "notes.txt";
    testing::write_file(text, "not a video");
    Capabilities without_numeric = testing::all_capabilities();
    without_numeric.has_numeric = false;
    Capabilities without_opencv = testing::all_capabilities();
    without_opencv.has_opencv = false;
    EXPECT_EQ(forensic_lighting_analysis(path, without_numeric), default_lighting());
    EXPECT_EQ(forensic_lighting_analysis(path, without_opencv), default_lighting());
    EXPECT_EQ(forensic_lighting_analysis(text, testing::all_capabilities()), default_lighting());
    // A clip without frames leaves nothing to average and is answered with the default record, not
    // with an error entry.
    RgbClip empty;
    empty.frames = 0;
    EXPECT_EQ(forensic_lighting_analysis(testing::make_rgb_clip(folder.path(), "empty.avi", empty),
                                         testing::all_capabilities()),
              default_lighting());
}

}  // namespace
}  // namespace quill
