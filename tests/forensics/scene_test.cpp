/*
 * Runs `forensic_scene_analysis` on flat, two-tone, single-frame and unreadable inputs whose
 * signatures can be worked out by hand, then gives `forensic_scene_compare` signatures built
 * directly as JSON. Two kinds of failure are kept apart: input that cannot be opened, or a
 * capability switched off, gives `default_scene` unchanged, while input that opens without
 * yielding a frame also gets the dark and low-detail flags. In the comparison, histogram,
 * brightness and edges count 60, 20 and 20 points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "forensics/analyses.h"
#include "support/pictures.h"
#include "support/rgb_clips.h"
#include "support/test_app.h"
#include "util/text_forms.h"

namespace quill {
namespace {

using testing::RgbClip;
using testing::TempDir;

constexpr const char* kDark = "Very dark scene (may be intentionally low-light)";
constexpr const char* kBright = "Very bright/overexposed scene";
constexpr const char* kLowDetail = "Low detail scene (plain walls/floors, or blurred)";

// All hue in bin 0 and all saturation in bin 0 (positions 0 and 32).
Json histogram_in_first_bins() {
    Json histogram = Json::array();
    // The first 32 positions are for hue and the next 32 for saturation. Grey pixels have 0 for
    // both, so any flat grey frame gives this histogram.
    for (int bin = 0; bin < 64; ++bin) histogram.push_back(bin == 0 || bin == 32 ? 1.0 : 0.0);
    return histogram;
}

Json default_scene() {
    return Json{{"dominant_colors", Json::array()}, {"brightness_avg", 0}, {"edge_density", 0},
                {"color_histogram", Json::array()}, {"texture_hash", ""},  {"flags", Json::array()}};
}

TEST(SceneAnalysis, UniformClipsGiveTheirSignatureAndFlags) {
    struct Case {
        const char* level;
        int dominant;
        double brightness;
        std::vector<std::string> flags;
    };
    // Dominant colours are the middles of steps 32 wide: 0 gives 16, 128 gives 4 * 32 + 16 = 144
    // and 255 gives 7 * 32 + 16 = 240. The texture hash expected below is the same for the three
    // levels, so the brightness of a flat frame does not affect it.
    const Case cases[] = {
        {"0", 16, 0.0, {kDark, kLowDetail}},
        {"128", 144, 128.0, {kLowDetail}},
        {"255", 240, 255.0, {kBright, kLowDetail}},
    };
    TempDir folder;
    for (const Case& c : cases) {
        RgbClip clip;
        clip.red = clip.green = clip.blue = c.level;
        const auto path = testing::make_rgb_clip(folder.path(), std::string("level") + c.level + ".avi", clip);
        Json expected{{"dominant_colors", {c.dominant, c.dominant, c.dominant}},
                      {"brightness_avg", c.brightness},
                      {"edge_density", 0.0},
                      {"color_histogram", histogram_in_first_bins()},
                      {"texture_hash", "66579441346352da"},
                      {"flags", c.flags}};
        EXPECT_EQ(forensic_scene_analysis(path, 1, testing::all_capabilities()), expected) << "level " << c.level;
    }
}

TEST(SceneAnalysis, AveragesTheSamplesAndTakesColoursFromTheMiddleOne) {
    // 30 frames: samples at 0, 3, ..., 27; the middle one (index 5) is frame
    // 15, the first red one. Red's grey level is 76.
    TempDir folder;
    RgbClip clip;
    clip.red = "if(gte(N\\,15)\\,255\\,0)";
    clip.green = clip.blue = "0";
    const Json record =
        forensic_scene_analysis(testing::make_rgb_clip(folder.path(), "red.avi", clip), 1, testing::all_capabilities());
    // The channels come in the order blue, green, red, so pure red gives the high value last.
    EXPECT_EQ(record["dominant_colors"], Json({16, 16, 240}));
    // Five samples are black and five red: 5 * 76 / 10 = 38.
    EXPECT_EQ(record["brightness_avg"], 38.0);
    ASSERT_EQ(record["color_histogram"].size(), 64u);
    EXPECT_EQ(record["color_histogram"][0], 1.0);
    // Black has no saturation and falls in position 32, while red is fully saturated and falls in
    // 63, each in half of the samples. Both have hue 0, which is why position 0 stays at 1.0.
    EXPECT_EQ(record["color_histogram"][32], 0.5);
    EXPECT_EQ(record["color_histogram"][63], 0.5);
    EXPECT_EQ(record["flags"], Json({kDark, kLowDetail}));
    EXPECT_FALSE(record.contains("error"));

    // One frame: its only sample is also the middle one.
    clip.frames = 1;
    clip.red = "255";
    const Json one =
        forensic_scene_analysis(testing::make_rgb_clip(folder.path(), "one.avi", clip), 1, testing::all_capabilities());
    EXPECT_EQ(one["dominant_colors"], Json({16, 16, 240}));
    // With a single sample there is nothing to average, so this is the grey level of red itself.
    EXPECT_EQ(one["brightness_avg"], 76.0);
}

TEST(SceneAnalysis, EdgeDensityCountsTheEdgePixels) {
    // Black left half, white right half: one column of 48 edge pixels in 64 x 48.
    TempDir folder;
    RgbClip clip;
    clip.red = clip.green = clip.blue = "if(gte(X\\,32)\\,255\\,0)";
    const Json record = forensic_scene_analysis(testing::make_rgb_clip(folder.path(), "halves.avi", clip), 1,
                                                testing::all_capabilities());
    EXPECT_EQ(record["edge_density"], 48.0 / (64 * 48));
    // Half of the pixels are 0 and half are 255. The mean keeps its fraction.
    EXPECT_EQ(record["brightness_avg"], 127.5);
}

TEST(SceneAnalysis, APhotoIsOneFrame) {
    TempDir folder;
    const auto path = folder.path() / "white.png";
    // `cv::Mat` takes the rows first, so the picture is 50 wide and 40 high. Its hash still equals
    // that of the flat clips, which have another size.
    testing::write_picture(path, cv::Mat(40, 50, CV_8UC3, cv::Scalar(255, 255, 255)));
    const Json record = forensic_scene_analysis(path, 1, testing::all_capabilities());
    EXPECT_EQ(record["dominant_colors"], Json({240, 240, 240}));
    EXPECT_EQ(record["texture_hash"], "66579441346352da");
    EXPECT_EQ(record["flags"], Json({kBright, kLowDetail}));
}

TEST(SceneAnalysis, AVideoWithoutReadableFramesIsDarkAndPlain) {
    TempDir folder;
    RgbClip clip;
    clip.frames = 0;
    const Json record = forensic_scene_analysis(testing::make_rgb_clip(folder.path(), "empty.avi", clip), 1,
                                                testing::all_capabilities());
    Json expected = default_scene();
    // With no samples, brightness and edge density stay at 0, low enough to raise both flags. The
    // full comparison also shows that no "error" entry is added.
    expected["flags"] = {kDark, kLowDetail};
    EXPECT_EQ(record, expected);
}

// A picture goes through the same capture as a video: a truncated PNG opens
// but gives no frame.
TEST(SceneAnalysis, APictureWhoseFrameCannotBeReadIsADarkPlainScene) {
    TempDir folder;
    const auto photo = folder.path() / "photo.png";
    testing::write_picture(photo, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
    const auto damaged = folder.path() / "damaged.png";
    // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep the size and
    // colour type readable but cut off the pixel data.
    testing::write_file(damaged, testing::read_file(photo).substr(0, 40));
    Json expected = default_scene();
    expected["flags"] = {kDark, kLowDetail};
    EXPECT_EQ(forensic_scene_analysis(damaged, 1, testing::all_capabilities()), expected);
}

TEST(SceneAnalysis, GivesTheDefaultRecordWithoutCapabilitiesOrInput) {
    TempDir folder;
    const auto clip = testing::make_rgb_clip(folder.path(), "grey.avi", RgbClip{});
    const auto text = folder.path() / "notes.txt";
    testing::write_file(text, "not a video");
    Capabilities without_numeric = testing::all_capabilities();
    without_numeric.has_numeric = false;
    Capabilities without_opencv = testing::all_capabilities();
    without_opencv.has_opencv = false;
    EXPECT_EQ(forensic_scene_analysis(clip, 1, without_numeric), default_scene());
    EXPECT_EQ(forensic_scene_analysis(clip, 1, without_opencv), default_scene());
    EXPECT_EQ(forensic_scene_analysis(text, 1, testing::all_capabilities()), default_scene());
    // No file of this name is made; a missing path is answered like a file that is not a video.
    EXPECT_EQ(forensic_scene_analysis(folder.path() / "missing.mp4", 1, testing::all_capabilities()), default_scene());
}

// Histogram values with a mean of 0 and a chosen correlation with `first_histogram`.
Json first_histogram() {
    Json values = Json::array();
    // The values add up to 0 and their squares to 2, which keeps the correlations built on this
    // histogram easy to work out.
    for (int bin = 0; bin < 64; ++bin) values.push_back(bin == 0 ? 1.0 : bin == 1 ? -1.0 : 0.0);
    return values;
}

Json histogram_correlated(double correlation) {
    Json values = first_histogram();
    // With c the correlation and r this root, the values are c, -c, r and -r. Their mean is 0,
    // their squares add up to 2(c*c + r*r) = 2, and the product with `first_histogram` is 2c, so
    // the correlation is 2c / 2 = c. The argument has to lie between -1 and 1, or the root is not
    // a number.
    const double rest = std::sqrt(1.0 - correlation * correlation);
    values[0] = correlation;
    values[1] = -correlation;
    values[2] = rest;
    values[3] = -rest;
    return values;
}

Json signature(Json histogram, double brightness, double edges) {
    return Json{{"color_histogram", std::move(histogram)}, {"brightness_avg", brightness}, {"edge_density", edges}};
}

TEST(SceneCompare, ScoresSignatures) {
    // 1/32 is exact in binary, so the mean equals each value and the spread is exactly 0.
    const Json constant = Json(std::vector<double>(64, 1.0 / 32));
    Json short_histogram = first_histogram();
    short_histogram.erase(63);
    // A single text entry among the numbers brings the whole score to 0; the text is not
    // converted. A missing brightness or edge density, in contrast, counts as 0 and still allows a
    // full score.
    Json with_text = first_histogram();
    with_text[5] = "0.1";
    struct Case {
        const char* name;
        Json a;
        Json b;
        double expected;
    };
    // A correlation of 0.42 gives 0.42 * 60 = 25.2, plus 40 for equal brightness and edges, or
    // 65.2. A brightness gap of 128 loses its 20 points, as does an edge gap of 0.5. A correlation
    // of -1 takes away 60, and the total is held at 0.
    const Case cases[] = {
        {"itself", signature(first_histogram(), 90, 0.1), signature(first_histogram(), 90, 0.1), 100.0},
        {"brightness 0 and 128", signature(first_histogram(), 0, 0.1), signature(first_histogram(), 128, 0.1), 80.0},
        {"correlation 0.42", signature(first_histogram(), 0, 0.1), signature(histogram_correlated(0.42), 0, 0.1), 65.2},
        {"correlation 0.41", signature(first_histogram(), 0, 0.1), signature(histogram_correlated(0.41), 0, 0.1), 64.6},
        {"edge gap beyond 0.2 counts 0", signature(first_histogram(), 5, 0.0), signature(first_histogram(), 5, 0.5),
         80.0},
        {"negative total", signature(first_histogram(), 0, 0), signature(histogram_correlated(-1), 255, 1), 0.0},
        {"one empty", signature(Json::array(), 0, 0), signature(first_histogram(), 0, 0), 0.0},
        {"63 against 64", signature(short_histogram, 0, 0), signature(first_histogram(), 0, 0), 0.0},
        {"missing entries", Json::object(), Json{{"color_histogram", first_histogram()}}, 0.0},
        {"missing numbers count 0", Json{{"color_histogram", first_histogram()}}, signature(first_histogram(), 0, 0),
         100.0},
        {"text in the histogram", signature(with_text, 0, 0), signature(first_histogram(), 0, 0), 0.0},
        {"text as brightness", Json{{"color_histogram", first_histogram()}, {"brightness_avg", "9"}},
         signature(first_histogram(), 0, 0), 0.0},
        {"not a map", Json::array(), signature(first_histogram(), 0, 0), 0.0},
        {"constant against itself", signature(constant, 0, 0), signature(constant, 0, 0), 100.0},
        {"constant against a shape", signature(constant, 0, 0), signature(first_histogram(), 0, 0), 40.0},
    };
    for (const Case& c : cases) EXPECT_EQ(forensic_scene_compare(c.a, c.b), c.expected) << c.name;
}

}  // namespace
}  // namespace quill
