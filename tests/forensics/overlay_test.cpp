/*
 * Feeds generated clips to `forensic_watermark_detection` and compares its record with ones worked
 * out by hand. `striped_clip` decides where a pattern sits on an otherwise flat picture, and the
 * edges of that pattern are what the detector reports as an overlay. `default_overlay` is the
 * negative answer, so the tests for short, narrow or plain clips and for absent capabilities
 * compare with it. A clip without frames differs from these: its record carries an extra "error"
 * entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "forensics/analyses.h"
#include "support/rgb_clips.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::RgbClip;
using testing::TempDir;

constexpr const char* kSecondFlag = "This may be a channel watermark, bot stamp, or redistribution mark";

Json default_overlay() {
    return Json{{"has_overlay", false},
                {"overlay_regions", Json::array()},
                {"flags", Json::array()},
                {"overlay_frames", Json::array()}};
}

// A 160 x 96 clip: the `pattern` where `marked` holds, elsewhere a flat grey
// that brightens from frame to frame. By default four-pixel black and white
// stripes.
RgbClip striped_clip(const std::string& marked, int frames, const std::string& pattern = "255*gte(mod(X\\,8)\\,4)") {
    RgbClip clip;
    clip.width = 160;
    clip.height = 96;
    clip.frames = frames;
    // The background is 20 at frame 0 and 130 at frame 11, so it changes over time but has no
    // edges within a frame. The three channels share one expression, which keeps the clip grey.
    clip.red = clip.green = clip.blue = "if(" + marked + "\\," + pattern + "\\,20+10*N)";
    return clip;
}

// The regions of 160 x 96: columns split at 40 and 120, rows at 12 and 84.
constexpr const char* kTopRight = "gte(X\\,120)*lt(Y\\,12)";
// The two products cover separate areas, so their sum is 0 or 1 and serves as a logical or.
constexpr const char* kTopCenterAndBottomRight = "gte(X\\,40)*lt(X\\,120)*lt(Y\\,12)+gte(X\\,120)*gte(Y\\,84)";

TEST(OverlayDetection, FindsSteadyMarksInRegionOrder) {
    struct Case {
        const char* marked;
        Json expected;
    };
    // The second case expects "bottom_right" before "top_center" in both the regions and the flag
    // text, although its condition names the top centre first. The condition "0" marks nothing and
    // leaves flat grey frames.
    const Case cases[] = {
        {kTopRight, Json{{"has_overlay", true},
                         {"overlay_regions", {{{"position", "top_right"}, {"confidence", 100}, {"consistency", 100}}}},
                         {"flags", {"Consistent overlay detected in: top_right", kSecondFlag}},
                         {"overlay_frames", Json::array()}}},
        {kTopCenterAndBottomRight,
         Json{{"has_overlay", true},
              {"overlay_regions",
               {{{"position", "bottom_right"}, {"confidence", 100}, {"consistency", 100}},
                {{"position", "top_center"}, {"confidence", 100}, {"consistency", 100}}}},
              {"flags", {"Consistent overlay detected in: bottom_right, top_center", kSecondFlag}},
              {"overlay_frames", Json::array()}}},
        {"0", default_overlay()},
    };
    TempDir folder;
    int made = 0;
    for (const Case& c : cases) {
        const auto path =
            testing::make_rgb_clip(folder.path(), "clip" + std::to_string(made++) + ".avi", striped_clip(c.marked, 12));
        EXPECT_EQ(forensic_watermark_detection(path, testing::all_capabilities()), c.expected) << c.marked;
    }
}

TEST(OverlayDetection, ConfidenceFollowsTheEdgeRatio) {
    // Bands across the 40 x 12 top-right region: each change of band is one
    // column of 12 edge pixels, so 3 changes give a ratio of 0.075 and 2
    // changes exactly 0.05, which is not enough.
    struct Case {
        const char* band_width;
        Json regions;
    };
    // Bands of 10 change at X = 130, 140 and 150: 3 * 12 = 36 edge pixels of 480 give 0.075 and a
    // confidence of 75. Bands of 14 change at 134 and 148: 24 of 480. The extra outer braces make
    // an array that holds one object.
    const Case cases[] = {
        {"10", {{{"position", "top_right"}, {"confidence", 75}, {"consistency", 100}}}},
        {"14", Json::array()},
    };
    TempDir folder;
    for (const Case& c : cases) {
        const std::string pattern = std::string("255*mod(floor((X-120)/") + c.band_width + ")\\,2)";
        const auto path = testing::make_rgb_clip(folder.path(), std::string("bands") + c.band_width + ".avi",
                                                 striped_clip(kTopRight, 6, pattern));
        const Json record = forensic_watermark_detection(path, testing::all_capabilities());
        EXPECT_EQ(record["overlay_regions"], c.regions) << "bands of " << c.band_width;
        EXPECT_EQ(record["has_overlay"], !c.regions.empty()) << "bands of " << c.band_width;
    }
}

TEST(OverlayDetection, NeedsThreeFramesRead) {
    TempDir folder;
    // The stripes are the ones the first test finds, so the default answer here is due to the
    // frame count.
    const auto path = testing::make_rgb_clip(folder.path(), "two.avi", striped_clip(kTopRight, 2));
    EXPECT_EQ(forensic_watermark_detection(path, testing::all_capabilities()), default_overlay());
}

TEST(OverlayDetection, ANarrowVideoSkipsItsEmptyRegions) {
    // Three columns: the left regions have none, the right ones one each.
    TempDir folder;
    RgbClip clip = striped_clip("1", 6);
    // Set after the helper, which fixes a width of 160. With X from 0 to 2, mod(X, 8) stays below
    // 4 and the whole frame is black, so the regions that do have a column show no edges either.
    clip.width = 3;
    const Json record = forensic_watermark_detection(testing::make_rgb_clip(folder.path(), "narrow.avi", clip),
                                                     testing::all_capabilities());
    EXPECT_EQ(record, default_overlay());
}

TEST(OverlayDetection, AVideoWithoutFramesEndsWithAnError) {
    TempDir folder;
    const auto path = testing::make_rgb_clip(folder.path(), "empty.avi", striped_clip(kTopRight, 0));
    Json record = forensic_watermark_detection(path, testing::all_capabilities());
    ASSERT_TRUE(record.contains("error"));
    EXPECT_TRUE(record["error"].is_string());
    // The error has to be the last entry, after the default ones. Once it is erased, nothing else
    // may differ from the default record.
    EXPECT_EQ(record.back(), record["error"]);
    record.erase("error");
    EXPECT_EQ(record, default_overlay());
}

TEST(OverlayDetection, GivesTheDefaultRecordWithoutCapabilitiesOrInput) {
    TempDir folder;
    // This clip has marks, so the default answers for it below are due to the capability switched
    // off and not to the picture.
    const auto path = testing::make_rgb_clip(folder.path(), "marked.avi", striped_clip(kTopRight, 6));
    const auto text = folder.path() / "notes.txt";
    testing::write_file(text, "not a video");
    Capabilities without_numeric = testing::all_capabilities();
    without_numeric.has_numeric = false;
    Capabilities without_opencv = testing::all_capabilities();
    without_opencv.has_opencv = false;
    EXPECT_EQ(forensic_watermark_detection(path, without_numeric), default_overlay());
    EXPECT_EQ(forensic_watermark_detection(path, without_opencv), default_overlay());
    EXPECT_EQ(forensic_watermark_detection(text, testing::all_capabilities()), default_overlay());
}

}  // namespace
}  // namespace quill
