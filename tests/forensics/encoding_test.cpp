/*
 * Checks how a video is judged by its size, rate, codec and blockiness. The first tests fill
 * EncodingProperties by hand and read the record left by judge_encoding_properties; the next
 * measure drawn grey frames with frame_blockiness and pass readings to conclude_encoding, which
 * settles is_original from the flags gathered so far. The last ones run
 * forensic_encoding_analysis, which joins these steps in that order, on small files written by the
 * tests.
 */
#include "forensics/encoding.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"
#include "util/text_forms.h"

namespace quill {
namespace {

using testing::TempDir;

// The first character sits in the lowest byte, the order in which fourcc_text reads a code.
constexpr std::int64_t kAvc1 = 'a' | ('v' << 8) | ('c' << 16) | ('1' << 24);

EncodingProperties properties_of(std::int64_t width, std::int64_t height, double fps, std::int64_t total,
                                 std::uintmax_t file_size) {
    return EncodingProperties{width, height, fps, total, kAvc1, file_size};
}

// Each call starts from a new record because judging adds to the one it is given; a shared record
// would carry flags from case to case.
Json judged(const EncodingProperties& properties) {
    Json record = encoding_record();
    judge_encoding_properties(properties, record);
    return record;
}

TEST(EncodingProperties, RecordsOfTheCommonCases) {
    struct Case {
        const char* name;
        EncodingProperties properties;
        Json expected;
    };
    // 300 frames at 30 fps last 10 s, so 10,000,000 bytes give 8,000,000 bits per second. Divided
    // by 1920 x 1080 x 30 = 62,208,000 pixels per second, that is 0.1286, stored under both
    // compression_ratio and bits_per_pixel_frame. Without a frame rate there is no duration: the
    // bit rate becomes 0 and still counts as extremely low. Without pixels no ratio can be formed,
    // so the estimate stays unknown and the details lack bits_per_pixel_frame.
    const Case cases[] = {
        {"full HD at 10 MB",
         properties_of(1920, 1080, 30, 300, 10'000'000),
         {{"is_original", nullptr},
          {"generation_estimate", "likely original or 1st generation"},
          {"compression_ratio", 0.1286},
          {"flags", Json::array()},
          {"details",
           {{"resolution", "1920x1080"},
            {"fps", 30.0},
            {"codec", "avc1"},
            {"bitrate_bps", 8000000},
            {"bitrate_human", "8000 kbps"},
            {"bits_per_pixel_frame", 0.1286}}}}},
        {"full HD at 1 MB",
         properties_of(1920, 1080, 30, 300, 1'000'000),
         {{"is_original", nullptr},
          {"generation_estimate", "2nd-3rd generation"},
          {"compression_ratio", 0.0129},
          {"flags", {"Low bitrate for resolution (probable re-encode)"}},
          {"details",
           {{"resolution", "1920x1080"},
            {"fps", 30.0},
            {"codec", "avc1"},
            {"bitrate_bps", 800000},
            {"bitrate_human", "800 kbps"},
            {"bits_per_pixel_frame", 0.0129}}}}},
        {"no frame rate",
         properties_of(1280, 720, 0, 300, 1'000'000),
         {{"is_original", nullptr},
          {"generation_estimate", "3rd+ generation (heavily re-encoded)"},
          {"compression_ratio", 0.0},
          {"flags", {"Extremely low bitrate for resolution (heavy re-compression likely)"}},
          {"details",
           {{"resolution", "1280x720"},
            {"fps", 0},
            {"codec", "avc1"},
            {"bitrate_bps", 0},
            {"bitrate_human", "0 kbps"},
            {"bits_per_pixel_frame", 0.0}}}}},
        {"no pixels",
         properties_of(0, 0, 25, 0, 1000),
         {{"is_original", nullptr},
          {"generation_estimate", "unknown"},
          {"compression_ratio", 0},
          {"flags", Json::array()},
          {"details",
           {{"resolution", "0x0"},
            {"fps", 25.0},
            {"codec", "avc1"},
            {"bitrate_bps", 0},
            {"bitrate_human", "0 kbps"}}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(judged(c.properties), c.expected) << c.name;
}

TEST(EncodingProperties, FlagsOfFrameRateResolutionAndBitrate) {
    // 1280x720 at 30 fps over 10 s with 40 MB stays in the highest class, so
    // only the checked property can raise a flag.
    struct Case {
        std::int64_t width;
        std::int64_t height;
        double fps;
        std::vector<std::string> flags;
    };
    // A rate need only be near a standard one: 24.4 passes, but 29.0 is too far from 29.97 and 30.
    // Sizes have slack too, as 1282x718 is 2 pixels off 1280x720 on each side. Width and height
    // are judged as a pair, so 1280x1920 is flagged although each number is a common side. Widths
    // 100 and 101 mark where small pictures stop being exempt.
    const Case cases[] = {
        {1280, 720, 24.4, {}},
        {1280, 720, 27, {"Non-standard frame rate (27.00 fps) may indicate screen recording or re-encoding"}},
        {1280, 720, 29.0, {"Non-standard frame rate (29.00 fps) may indicate screen recording or re-encoding"}},
        {1280, 720, 59.94, {}},
        {1366, 768, 30, {"Non-standard resolution (1366x768) may indicate cropping, screen recording, or re-encoding"}},
        {1282, 718, 30, {}},
        {1280,
         1920,
         30,
         {"Non-standard resolution (1280x1920) may indicate cropping, screen recording, or re-encoding"}},
        {100, 300, 30, {}},
        {101, 300, 30, {"Non-standard resolution (101x300) may indicate cropping, screen recording, or re-encoding"}},
    };
    for (const Case& c : cases) {
        // The frame count follows the rate to keep the length near 10 s; 59.94 fps gives 599
        // frames once the cast drops the fraction. At 1280x720 and 30 fps, 40 MB is about 1.16
        // bits per pixel and frame.
        const Json record =
            judged(properties_of(c.width, c.height, c.fps, static_cast<std::int64_t>(c.fps * 10), 40'000'000));
        EXPECT_EQ(record["flags"], Json(c.flags)) << c.width << "x" << c.height << " at " << c.fps;
    }
}

// All three rates lie halfway between whole kilobits, and a tie goes to the even neighbour: 1.5 to
// 2, 2.5 to 2 and 3.5 to 4. Rounding halves up would give 3 kbps for the second.
TEST(EncodingProperties, KilobitsAreRoundedHalfToEven) {
    // Eight frames at one frame per second: the bit rate is the size in bytes.
    const std::pair<std::uintmax_t, const char*> cases[] = {{1500, "2 kbps"}, {2500, "2 kbps"}, {3500, "4 kbps"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(judged(properties_of(64, 48, 1, 8, bytes))["details"]["bitrate_human"], text) << bytes;
    }
}

TEST(EncodingProperties, FourccText) {
    // The third code holds the bytes 0, a, b, 0 from the lowest up, and the outer zeros go. In the
    // fourth the zero lies between letters, so the expected string needs an explicit length of 3
    // to keep it. EF BF BD is U+FFFD in UTF-8; 0xFFFFFFFF has four such bytes to replace, which
    // makes 12 bytes of text.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, ""},
        {kAvc1, "avc1"},
        {'a' << 8 | 'b' << 16, "ab"},               // NULs stripped from both ends
        {'a' | 'b' << 16, std::string("a\0b", 3)},  // but kept inside
        {0xFF | 'x' << 8, "\xEF\xBF\xBDx"},         // a byte above 127 is replaced
        {0xFFFFFFFFLL, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(fourcc_text(code), text) << code;
    // One step outside each end of the unsigned 32-bit range. Both must throw instead of being cut
    // to 32 bits, where -1 would pass as 0xFFFFFFFF and the other as 0.
    for (const std::int64_t code : {std::int64_t{-1}, std::int64_t{0x100000000LL}}) {
        EXPECT_THROW(fourcc_text(code), std::out_of_range) << code;
    }
}

TEST(EncodingProperties, AFourccOutOfRangeEndsTheRecordBeforeItsDetails) {
    Json record = encoding_record();
    EncodingProperties properties = properties_of(1920, 1080, 30, 300, 10'000'000);
    properties.fourcc = -1;
    // run_analysis has to turn the exception from fourcc_text into an error entry, since nothing
    // here catches it. The other numbers are those of a case that succeeds, so only the codec can
    // stop it. Empty details show that the codec text is made before any detail is stored.
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& result) { judge_encoding_properties(properties, result); });
    EXPECT_EQ(record["details"], Json::object());
    EXPECT_EQ(record["is_original"], nullptr);
    EXPECT_TRUE(record.contains("error"));
}

// A grey frame of `rows` x `columns` whose value at (row, column) is `value`.
template <class Value>
cv::Mat grey_frame(int rows, int columns, Value value) {
    cv::Mat frame(rows, columns, CV_8UC1);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) frame.at<unsigned char>(row, column) = value(row, column);
    }
    return frame;
}

// Tiles of 8 x 8 pixels, flat inside and 40 apart where they meet: in row 0, column 7 gives 60 and
// column 8 gives 100.
unsigned char checkerboard(int row, int column) { return ((row / 8 + column / 8) % 2) ? 100 : 60; }

TEST(FrameBlockiness, JumpsAcrossBlockBoundaries) {
    struct Case {
        const char* name;
        cv::Mat grey;
        std::optional<double> expected;
    };
    // A picture that is too small gives no reading, which is not the same as a reading of 0. The
    // result is the mean of two averages, one for jumps between columns and one for jumps between
    // rows. Stripes give 40 and 0, hence 20. At width 25 the three column pairs jump by 0, 0 and
    // 255, on average 85; the rows give 0, hence 42.5.
    const Case cases[] = {
        {"16 by 16 is too small", grey_frame(16, 16, checkerboard), std::nullopt},
        {"17 rows by 16 columns is too small", grey_frame(17, 16, checkerboard), std::nullopt},
        {"checkerboard, every boundary 40 apart", grey_frame(1080, 1920, checkerboard), 40.0},
        {"vertical stripes: no vertical jumps",
         grey_frame(48, 64, [](int, int column) { return column / 8 % 2 ? 100 : 60; }), 20.0},
        // Width 24: column 23 is last and has no partner, so it takes no part.
        {"last column of a multiple of 8", grey_frame(24, 24, [](int, int column) { return column == 23 ? 255 : 0; }),
         0.0},
        // Width 25: pairs (7,8), (15,16), (23,24); only the last one jumps by 255.
        {"last column has a partner", grey_frame(24, 25, [](int, int column) { return column == 23 ? 255 : 0; }), 42.5},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_blockiness(c.grey), c.expected) << c.name;
}

TEST(ConcludeEncoding, BlockinessFlagsAndTheVerdict) {
    struct Case {
        std::vector<double> blockiness;
        Json expected_blockiness;  // null: no entry
        std::vector<std::string> flags;
    };
    // Readings are averaged before they are judged, so 9.0 and 10.0 count as 9.5. Both limits are
    // exclusive: 4.0 raises nothing and 8.0 is still moderate. With no readings there is no
    // blockiness entry, yet a verdict is given all the same.
    const Case cases[] = {
        {{}, nullptr, {}},
        {{4.0}, 4.0, {}},
        {{8.0}, 8.0, {"Moderate blockiness (8.0) suggests at least one re-encode"}},
        {{9.0, 10.0}, 9.5, {"High blockiness (9.5) indicates heavy compression or multiple re-encodes"}},
        // 4.125 is exact in binary: a tie, so 4.12; written with one decimal, 4.1.
        {{4.0, 4.25}, 4.12, {"Moderate blockiness (4.1) suggests at least one re-encode"}},
    };
    for (const Case& c : cases) {
        Json record = encoding_record();
        conclude_encoding(c.blockiness, record);
        EXPECT_EQ(record["details"].contains("blockiness") ? record["details"]["blockiness"] : Json(),
                  c.expected_blockiness)
            << c.blockiness.size();
        EXPECT_EQ(record["flags"], Json(c.flags));
        EXPECT_EQ(record["is_original"], c.flags.empty());
    }
    // A flag from an earlier step is enough to deny originality, even without readings. The
    // properties must therefore be judged before conclude_encoding runs.
    Json flagged = encoding_record();
    flagged["flags"].push_back("Low bitrate for resolution (probable re-encode)");
    conclude_encoding({}, flagged);
    EXPECT_EQ(flagged["is_original"], false);
}

// Writes `frames` grey frames of 64x48 whose pixels are `value` as a raw BGR
// video in AVI at 25 frames per second: no compression alters a level.
std::filesystem::path raw_video(const std::filesystem::path& folder, int frames, unsigned char (*value)(int, int)) {
    const auto raw = folder / "frames.bgr";
    {
        // The inner scope closes the stream, and so flushes it, before ffmpeg reads the file.
        std::ofstream output(raw, std::ios::binary);
        for (int frame = 0; frame < frames; ++frame) {
            for (int row = 0; row < 48; ++row) {
                for (int column = 0; column < 64; ++column) {
                    const char level = static_cast<char>(value(row, column));
                    output.put(level).put(level).put(level);
                }
            }
        }
    }
    const auto video = folder / "raw.avi";
    // The raw file has no header, so the options before -i must give its pixel format, size and
    // rate. EXPECT is used because a failed ASSERT can only return from a void function.
    EXPECT_TRUE(
        testing::run_program({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "64x48", "-r",
                              "25", "-i", raw.string(), "-c:v", "rawvideo", "-pix_fmt", "bgr24", video.string()}));
    return video;
}

TEST(EncodingAnalysis, MeasuresLosslessFrames) {
    struct Case {
        const char* name;
        unsigned char (*value)(int, int);
        double blockiness;
        std::vector<std::string> flags;
    };
    const Case cases[] = {
        {"checkerboard 40 apart",
         checkerboard,
         40.0,
         {"High blockiness (40.0) indicates heavy compression or multiple re-encodes"}},
        {"checkerboard 6 apart",
         [](int row, int column) -> unsigned char { return ((row / 8 + column / 8) % 2) ? 66 : 60; },
         6.0,
         {"Moderate blockiness (6.0) suggests at least one re-encode"}},
        {"flat", [](int, int) -> unsigned char { return 90; }, 0.0, {}},
    };
    for (const Case& c : cases) {
        TempDir folder;
        const auto video = raw_video(folder.path(), 10, c.value);
        const Json record = forensic_encoding_analysis(video, 1, testing::all_capabilities());
        // Ten frames at 25 per second: 0.4 s; 64x48 is too small to judge.
        const double bitrate = static_cast<double>(std::filesystem::file_size(video)) * 8 / (10.0 / 25.0);
        // The pixels alone take 10 x 64 x 48 x 3 = 92,160 bytes, which is 24 bits per pixel and
        // frame; the AVI structures add to that, so the size is read from the file. At this rate
        // the generation estimate is the best one, and only blockiness can raise a flag.
        const double bpp = bitrate / (64.0 * 48.0 * 25.0);
        EXPECT_EQ(record["is_original"], c.flags.empty()) << c.name;
        EXPECT_EQ(record["generation_estimate"], "likely original or 1st generation") << c.name;
        EXPECT_EQ(record["flags"], Json(c.flags)) << c.name;
        const Json& details = record["details"];
        EXPECT_EQ(details["resolution"], "64x48");
        EXPECT_EQ(details["fps"], 25.0);
        EXPECT_EQ(details["bitrate_bps"], static_cast<std::int64_t>(bitrate));
        EXPECT_EQ(details["bits_per_pixel_frame"], round_half_even(bpp, 4));
        EXPECT_EQ(details["blockiness"], c.blockiness) << c.name;
        EXPECT_FALSE(record.contains("error")) << c.name;
    }
}

TEST(EncodingAnalysis, AVideoReportingNoFramesEndsWithAnErrorAfterItsProperties) {
    // A YUV4MPEG2 header without frames opens with a frame count of 0.
    TempDir folder;
    const auto video = folder.path() / "empty.y4m";
    testing::write_file(video, "YUV4MPEG2 W1920 H1080 F30:1 Ip A1:1 C420jpeg\n");
    Json record = forensic_encoding_analysis(video, 1, testing::all_capabilities());
    ASSERT_TRUE(record.contains("error"));
    // The error must be the last entry. Its wording is left open: it is removed before the whole
    // record is compared.
    EXPECT_EQ(record.back(), record["error"]);
    record.erase("error");
    // Zero frames give a zero bit rate, hence the lowest class and its flag. is_original is null
    // and not false because the error ends the analysis before conclude_encoding can act on that
    // flag.
    const Json expected{{"is_original", nullptr},
                        {"generation_estimate", "3rd+ generation (heavily re-encoded)"},
                        {"compression_ratio", 0.0},
                        {"flags", {"Extremely low bitrate for resolution (heavy re-compression likely)"}},
                        {"details",
                         {{"resolution", "1920x1080"},
                          {"fps", 30.0},
                          {"codec", "I420"},
                          {"bitrate_bps", 0},
                          {"bitrate_human", "0 kbps"},
                          {"bits_per_pixel_frame", 0.0}}}};
    EXPECT_EQ(record, expected);
}

TEST(EncodingAnalysis, AVideoReportingANegativeFrameCountGivesNoSamples) {
    // A raw H.264 stream has no duration, so its frame count comes out negative.
    TempDir folder;
    const auto video = folder.path() / "raw.h264";
    ASSERT_TRUE(
        testing::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v",
                              "10", "-c:v", "libx264", "-preset", "ultrafast", "-f", "h264", video.string()}));
    // A negative count also gives a zero bit rate, although the stream holds ten frames. Unlike a
    // count of 0 it causes no error: the analysis goes on to its verdict, where the bitrate flag
    // makes is_original false. Without samples there is no blockiness entry.
    const Json expected{{"is_original", false},
                        {"generation_estimate", "3rd+ generation (heavily re-encoded)"},
                        {"compression_ratio", 0.0},
                        {"flags", {"Extremely low bitrate for resolution (heavy re-compression likely)"}},
                        {"details",
                         {{"resolution", "64x48"},
                          {"fps", 25.0},
                          {"codec", "h264"},
                          {"bitrate_bps", 0},
                          {"bitrate_human", "0 kbps"},
                          {"bits_per_pixel_frame", 0.0}}}};
    EXPECT_EQ(forensic_encoding_analysis(video, 1, testing::all_capabilities()), expected);
}

TEST(EncodingAnalysis, DefaultRecordWithoutCapabilityOrReadableVideo) {
    TempDir folder;
    const auto video = raw_video(folder.path(), 3, checkerboard);
    const auto text = folder.path() / "notes.mp4";
    testing::write_file(text, "not a video at all");
    // Each capability is taken away alone and the video is readable, so nothing else can explain
    // the default record.
    for (const auto flag : {&Capabilities::has_opencv, &Capabilities::has_numeric}) {
        Capabilities capabilities = testing::all_capabilities();
        capabilities.*flag = false;
        EXPECT_EQ(forensic_encoding_analysis(video, 1, capabilities), encoding_record());
    }
    // The mp4 name does not make the text a video. Neither this nor a missing path adds an error
    // entry.
    EXPECT_EQ(forensic_encoding_analysis(text, 1, testing::all_capabilities()), encoding_record());
    EXPECT_EQ(forensic_encoding_analysis(folder.path() / "gone.mp4", 1, testing::all_capabilities()),
              encoding_record());
}

}  // namespace
}  // namespace quill
