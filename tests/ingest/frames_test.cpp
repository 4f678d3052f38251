/*
 * Checks how frames are sampled from a video, written as JPEG files and described in JSON entries.
 * One test drives write_sample_frames with a hand-made reader, so an unreadable position, a failed
 * write and a decoder exception happen at chosen indices. The fixture tests run extract_frames on
 * generated clips whose frames carry their own number, so a written file can be traced back to the
 * position it came from.
 */
#include "ingest/frames.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <regex>

#include "core/layout.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"
#include "util/text_forms.h"

namespace quill {
namespace {

using testing::ClipOptions;
using testing::make_clip;
using testing::TempDir;

// regex_match must cover the whole string, so only 16 lower-case hex digits pass. An empty hash
// fails, and a non-string value is turned away before get is tried.
bool is_hash_text(const Json& value) {
    return value.is_string() && std::regex_match(value.get<std::string>(), std::regex("[0-9a-f]{16}"));
}

TEST(SampleFrames, SkipsUnreadableAndUnwritableIndicesAndStopsAtAFailure) {
    TempDir folder;
    // A folder where frame 2 should go makes its write fail.
    std::filesystem::create_directory(folder.path() / "frame_0002.jpg");
    // Index 3 (position 30) reads as an empty picture and is skipped. Index 5 (position 50) throws
    // and ends the run, so index 6 is not written although position 60 would read well.
    const FrameReader reader = [](std::int64_t position) {
        if (position == 30) return cv::Mat();
        if (position == 50) throw std::runtime_error("decoder gave up");
        return cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    };
    const Json entries = write_sample_frames(reader, {0, 10, 20, 30, 40, 50, 60}, 25.0, folder.path(), 9, false);
    std::vector<std::string> paths;
    for (const Json& entry : entries) paths.push_back(entry["file_path"]);
    // File names carry the index in the position list, not a running count of successes, so the
    // gaps at 2 and 3 stay visible.
    EXPECT_EQ(paths, (std::vector<std::string>{"9/frame_0000.jpg", "9/frame_0001.jpg", "9/frame_0004.jpg"}));
    // 40 / 25.0 gives 1.6 seconds.
    EXPECT_EQ(entries[2],
              (Json{{"frame_number", 40}, {"timestamp_sec", 1.6}, {"file_path", "9/frame_0004.jpg"}, {"phash", ""}}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "frame_0003.jpg"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "frame_0005.jpg"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "frame_0006.jpg"));
}

class FramesOfAClip : public ::testing::Test {
protected:
    TempDir folder;
    Settings settings = testing::settings_in(folder.path(), testing::all_capabilities());

    std::filesystem::path numbered_clip(int frames) {
        ClipOptions options;
        options.frames = frames;
        options.numbered_frames = true;
        return make_clip(folder.path(), "numbered" + std::to_string(frames) + ".mp4", options);
    }
};

TEST_F(FramesOfAClip, SamplesEightFramesAtTheirPositionsWithTimestampsAndHashes) {
    struct Case {
        int frames;
        std::int64_t interval;
    };
    // The interval is the whole part of frames / 8: 100 / 8 gives 12, 1000 / 8 gives 125.
    const Case cases[] = {{100, 12}, {1000, 125}};
    std::int64_t id = 40;
    for (const Case& c : cases) {
        const Json entries = extract_frames(settings, numbered_clip(c.frames), ++id);
        ASSERT_EQ(entries.size(), 8u) << c.frames;
        for (int i = 0; i < 8; ++i) {
            const Json& entry = entries[i];
            // The last sample lies at 7 * 12 = 84 or 7 * 125 = 875. The number in the picture is
            // compared modulo 100, so 875 must show 75.
            const std::int64_t position = i * c.interval;
            const std::string name = frame_file_name(i);
            EXPECT_EQ(entry["frame_number"], position);
            EXPECT_EQ(entry["timestamp_sec"], round_half_even(position / 25.0, 2));
            EXPECT_EQ(entry["file_path"], std::to_string(id) + "/" + name);
            EXPECT_TRUE(is_hash_text(entry["phash"])) << entry["phash"];
            const cv::Mat written = cv::imread((frame_folder(settings, id) / name).string());
            ASSERT_FALSE(written.empty()) << name;
            EXPECT_EQ(written.size(), cv::Size(64, 48));
            // The file holds the frame of that very position.
            EXPECT_EQ(testing::numbered_frame_position(written), position % 100) << c.frames << " " << name;
        }
    }
    EXPECT_EQ(extract_frames(settings, numbered_clip(100), 50)[1]["timestamp_sec"], 0.48);
}

// With fewer than eight frames the positions advance by one and stop at the end, with no repeats.
TEST_F(FramesOfAClip, AShortVideoGivesOneFramePerFrame) {
    const Json entries = extract_frames(settings, numbered_clip(5), 3);
    ASSERT_EQ(entries.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i]["frame_number"], i);
        EXPECT_TRUE(std::filesystem::exists(frame_folder(settings, 3) / frame_file_name(i)));
    }
    EXPECT_FALSE(std::filesystem::exists(frame_folder(settings, 3) / frame_file_name(5)));
}

TEST_F(FramesOfAClip, NoFramesWithoutOpenCvOrFromAFileThatIsNoVideo) {
    const auto text = folder.path() / "text.mp4";
    testing::write_file(text, "not a video");
    EXPECT_EQ(extract_frames(settings, text, 5), Json::array());

    Settings no_opencv = settings;
    no_opencv.capabilities.has_opencv = false;
    EXPECT_EQ(extract_frames(no_opencv, numbered_clip(20), 6), Json::array());
    // Without OpenCV not even the frame folder is made.
    EXPECT_FALSE(std::filesystem::exists(frame_folder(settings, 6)));

    Settings no_hashing = settings;
    no_hashing.capabilities.has_perceptual_hash = false;
    const Json entries = extract_frames(no_hashing, numbered_clip(20), 7);
    ASSERT_EQ(entries.size(), 8u);
    for (const Json& entry : entries) EXPECT_EQ(entry["phash"], "");
}

}  // namespace
}  // namespace quill
