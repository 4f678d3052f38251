/*
 * Checks that a clip's hashes come from its eleventh frame and that the record stays as it was
 * when they cannot be made. add_video_hashes fills a Json record in place; the tests compare it
 * whole, either with one filled from a frame read through OpenCV or with a fresh hashes_record().
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <regex>

#include "media/perceptual_hash.h"
#include "ingest/records.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::ClipOptions;
using testing::make_clip;
using testing::TempDir;

constexpr const char* kPerceptual[] = {"phash", "dhash", "whash", "ahash"};

// The frame count is part of the name, so clips of different lengths can share a folder.
std::filesystem::path clip_of(const TempDir& folder, int frames) {
    ClipOptions options;
    options.frames = frames;
    return make_clip(folder.path(), std::to_string(frames) + "frames.mp4", options);
}

TEST(VideoHashes, TheEleventhFrameGivesTheFourHashes) {
    TempDir folder;
    const auto clip = clip_of(folder, 11);
    Json hashes = hashes_record();
    add_video_hashes(hashes, clip, testing::all_capabilities());

    // The same four hashes as those of the frame at index 10, read independently.
    cv::VideoCapture capture(clip.string(), cv::CAP_FFMPEG);
    cv::Mat frame;
    // Reading is sequential and overwrites frame, so after eleven reads it holds index 10.
    for (int i = 0; i <= 10; ++i) ASSERT_TRUE(capture.read(frame)) << i;
    cv::Mat rgb;
    // OpenCV delivers blue first, while add_hashes_of_rgb takes red first.
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    Json expected = hashes_record();
    add_hashes_of_rgb(expected, rgb);
    EXPECT_EQ(hashes, expected);
    // Equal records could both lack hashes; this also demands 16 hex digits, or 64 bits, for each
    // key.
    for (const char* key : kPerceptual) {
        EXPECT_TRUE(std::regex_match(hashes[key].get<std::string>(), std::regex("[0-9a-f]{16}"))) << key;
    }
}

TEST(VideoHashes, EmptyForTenFramesOrFewerUnreadableFilesAndMissingComponents) {
    TempDir folder;
    const auto ten = clip_of(folder, 10);
    const auto eleven = clip_of(folder, 11);
    const auto text = folder.path() / "text.mp4";
    testing::write_file(text, "not a video");
    Capabilities no_opencv = testing::all_capabilities();
    no_opencv.has_opencv = false;
    Capabilities no_hashing = testing::all_capabilities();
    no_hashing.has_perceptual_hash = false;
    Capabilities no_imaging = testing::all_capabilities();
    no_imaging.has_imaging = false;

    // Ten frames end just before index 10. The flag cases use the eleven-frame clip, which does
    // give hashes with all capabilities, so the cleared flag alone explains an unchanged record.
    const std::pair<std::filesystem::path, Capabilities> cases[] = {
        {ten, testing::all_capabilities()},
        {text, testing::all_capabilities()},
        {eleven, no_opencv},
        {eleven, no_hashing},
        {eleven, no_imaging},
    };
    for (const auto& [clip, flags] : cases) {
        Json hashes = hashes_record();
        add_video_hashes(hashes, clip, flags);
        EXPECT_EQ(hashes, hashes_record()) << clip;
    }
}

}  // namespace
}  // namespace quill
