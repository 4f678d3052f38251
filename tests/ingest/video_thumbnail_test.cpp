/*
 * Checks the thumbnail of a video, from the arithmetic to the finished JPEG. The rule tests cover
 * which frame is taken and what size it gets; the others encode clips, generate thumbnails and
 * read them back with OpenCV. The last test gathers the cases in which generation reports failure.
 */
#include "ingest/video_thumbnail.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "core/layout.h"
#include "ingest/thumbnail.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::ClipOptions;
using testing::make_clip;
using testing::TempDir;

// The position is the count divided by ten, rounded down and raised to at least 1: 19 gives 1, 20
// gives 2, and zero or negative counts also give 1.
TEST(VideoThumbnailRules, PositionIsATenthInAndNeverTheFirstFrame) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {{300, 30}, {15, 1}, {0, 1}, {19, 1}, {20, 2}, {-7, 1}};
    for (const auto& [count, position] : cases) EXPECT_EQ(video_thumbnail_position(count), position) << count;
}

TEST(VideoThumbnailRules, TheLongerSideBecomes200WithTruncation) {
    struct Case {
        int width, height;
        std::optional<cv::Size> size;
    };
    const Case cases[] = {
        {1920, 1080, cv::Size(200, 112)},
        {1080, 1920, cv::Size(112, 200)},
        {100, 50, cv::Size(200, 100)},
        {97, 40, cv::Size(199, 82)},
        {161, 161, cv::Size(199, 199)},
        {1, 1000, std::nullopt},
        {0, 10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_thumbnail_size(c.width, c.height), c.size) << c.width << "x" << c.height;
}

TEST(VideoThumbnail, WritesAJpegOfTheScaledFrame) {
    struct Case {
        int width, height;
        int thumb_width, thumb_height;
    };
    const Case cases[] = {{1920, 1080, 200, 112}, {1080, 1920, 112, 200}, {100, 50, 200, 100}};
    TempDir folder;
    for (const Case& c : cases) {
        ClipOptions options;
        options.width = c.width;
        options.height = c.height;
        options.frames = 3;
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        const auto clip = make_clip(folder.path(), name + ".mp4", options);
        const auto output = folder.path() / (name + ".jpg");
        ASSERT_TRUE(generate_video_thumbnail(clip, output)) << name;
        const cv::Mat thumbnail = cv::imread(output.string());
        EXPECT_EQ(thumbnail.cols, c.thumb_width) << name;
        EXPECT_EQ(thumbnail.rows, c.thumb_height) << name;
    }
}

TEST(VideoThumbnail, ShowsTheFrameATenthIn) {
    TempDir folder;
    const std::pair<int, int> cases[] = {{300, 30}, {15, 1}};
    for (const auto& [frames, position] : cases) {
        ClipOptions options;
        options.frames = frames;
        options.numbered_frames = true;
        const auto clip = make_clip(folder.path(), "numbered" + std::to_string(frames) + ".mp4", options);
        // Both clips write to the same path, so the second round also relies on an existing
        // thumbnail being replaced.
        const auto output = folder.path() / "thumb.jpg";
        ASSERT_TRUE(generate_video_thumbnail(clip, output));
        EXPECT_EQ(testing::numbered_frame_position(cv::imread(output.string())), position) << frames;
    }
}

TEST(VideoThumbnail, NoThumbnailForAThinVideoAFileWithoutFramesOrWithoutOpenCv) {
    TempDir folder;
    ClipOptions thin;
    thin.width = 2;
    thin.height = 1000;
    // The crop leaves a picture one pixel wide, whose scaled width of 0.2 truncates to 0.
    thin.filter = "format=bgr24,crop=1:1000:0:0";
    thin.frames = 20;
    thin.video_codec = {"-c:v", "rawvideo", "-pix_fmt", "bgr24"};
    const auto thin_clip = make_clip(folder.path(), "thin.avi", thin);
    EXPECT_FALSE(generate_video_thumbnail(thin_clip, folder.path() / "thin.jpg"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "thin.jpg"));

    const auto text = folder.path() / "text.mp4";
    testing::write_file(text, "not a video");
    EXPECT_FALSE(generate_video_thumbnail(text, folder.path() / "text.jpg"));

    ClipOptions single;
    // The chosen position is never below 1, and a clip of one frame has nothing there.
    single.frames = 1;
    const auto one_frame = make_clip(folder.path(), "one.mp4", single);
    EXPECT_FALSE(generate_video_thumbnail(one_frame, folder.path() / "one.jpg"));

    Capabilities no_opencv = testing::all_capabilities();
    no_opencv.has_opencv = false;
    const Settings settings = testing::settings_in(folder.path(), no_opencv);
    ClipOptions plain;
    const auto clip = make_clip(folder.path(), "plain.mp4", plain);
    EXPECT_FALSE(generate_thumbnail(settings, clip, 7, "video"));
    EXPECT_FALSE(std::filesystem::exists(thumbnail_path(settings, 7)));
    // Every capability is present here, so the refusal comes from the kind "other" alone.
    EXPECT_FALSE(
        generate_thumbnail(testing::settings_in(folder.path(), testing::all_capabilities()), clip, 8, "other"));
}

}  // namespace
}  // namespace quill
