/*
 * Checks how the metadata record of a video is filled and how it is judged for stripped data. The
 * first tests use hand-made input: a fresh record takes container items or stream properties, and
 * its JSON members are compared with literals. The file tests then encode small clips into a
 * temporary folder, run the whole extraction on them and compare the record with known encoding
 * options or with what ffprobe prints. Container items supply texts, dates and codec names, while
 * stream properties supply frame rate, frame count and the numeric duration.
 */
#include "ingest/video_metadata.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_app.h"
#include "support/video_fixtures.h"
#include "util/text_forms.h"

namespace quill {
namespace {

using testing::ClipOptions;
using testing::make_clip;
using testing::TempDir;

// These texts are compared with the indicators by exact equality, so a change of wording in the
// detector has to be repeated here.
constexpr const char* kNoContainer = "No container metadata found -- video metadata may have been stripped";
constexpr const char* kNoDates = "No date information in video container -- timestamps may have been removed";
constexpr const char* kMinimal = "Minimal container metadata -- video may have been re-encoded to strip data";

// The two readings part wherever a sign or a point occurs. In "1.5 Mbit/sec" the first token "1.5"
// is no integer and gives nothing, while keeping just the digits gives 15; "  -12 px" gives -12
// and 12. Twenty digits exceed the 64-bit range, and both readings then give nothing instead of a
// wrapped number.
TEST(VideoMetadataNumbers, FirstTokenAndDigitsOnlyReadings) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> first_token;
        std::optional<std::int64_t> digits_only;
    };
    const Case cases[] = {
        {"1920 pixels", 1920, 1920},
        {"  -12 px", -12, 12},
        {"1.5 Mbit/sec", std::nullopt, 15},
        {"44100", 44100, 44100},
        {"48000 Hz", 48000, 48000},
        {"128.0", std::nullopt, 1280},
        {"4500000 bit/s", 4500000, 4500000},
        {"", std::nullopt, std::nullopt},
        {"stereo", std::nullopt, std::nullopt},
        {"12345678901234567890 bit/s", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_token_integer(c.text), c.first_token) << c.text;
        EXPECT_EQ(digits_only_integer(c.text), c.digits_only) << c.text;
    }
}

TEST(VideoMetadataNumbers, FourccText) {
    // Packs four bytes with the first character lowest, the order in which a FourCC is read back.
    // The cast of the last byte keeps a value of 0x80 or more from being shifted into the sign bit
    // of an int, which would turn the code negative.
    const auto code = [](unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
        return static_cast<double>(a | (b << 8) | (c << 16) | (static_cast<std::uint32_t>(d) << 24));
    };
    EXPECT_EQ(fourcc_text(code('a', 'v', 'c', '1')), "avc1");
    EXPECT_EQ(fourcc_text(0), "");
    EXPECT_EQ(fourcc_text(code('h', 'e', 'v', 0)), "hev");
    // Zero bytes vanish at both ends but stay in the middle. The explicit length of 3 is needed
    // because a string made from the plain literal would end at the inner zero.
    EXPECT_EQ(fourcc_text(code(0, 'a', 0, 'b')), std::string("a\0b", 3));
    // Each byte that is not ASCII becomes one U+FFFD, which is EF BF BD in UTF-8, so the text
    // stays valid UTF-8 when it goes into JSON.
    EXPECT_EQ(fourcc_text(code('x', 0x80, 0xff, 'y')), "x\xEF\xBF\xBD\xEF\xBF\xBDy");
    EXPECT_EQ(fourcc_text(4294967295.0), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // 4294967295 is the largest code 32 bits can hold; one more, a negative number or NaN gives no
    // text at all, which callers can tell apart from the empty text of code 0.
    EXPECT_EQ(fourcc_text(4294967296.0), std::nullopt);
    EXPECT_EQ(fourcc_text(-1), std::nullopt);
    EXPECT_EQ(fourcc_text(std::nan("")), std::nullopt);
}

Json with_items(const std::vector<ContainerItem>& items) {
    Json record = video_metadata_record();
    apply_container_items(record, items);
    return record;
}

// One creation date fills both the original and the creation date, and the modified date stays
// empty.
TEST(VideoMetadataContainer, CreationDateAndEncoderFillDatesAndSoftware) {
    Json record = with_items({{"creation_date", "2023-04-05T06:07:08.000000Z"}, {"encoder", "Harbour Cam 2.1"}});
    EXPECT_EQ(record["dates"]["original"], "2023-04-05T06:07:08.000000Z");
    EXPECT_EQ(record["dates"]["creation"], "2023-04-05T06:07:08.000000Z");
    EXPECT_EQ(record["dates"]["modified"], "");
    EXPECT_EQ(record["camera"]["software"], "Harbour Cam 2.1");
    EXPECT_EQ(record["fields"]["Encoder"], "Harbour Cam 2.1");
    EXPECT_EQ(record["fields_explained"]["Encoder"],
              (Json{{"value", "Harbour Cam 2.1"}, {"explanation", "Software/hardware that encoded this video"}}));
    EXPECT_TRUE(detect_stripping_video(record, "ignored.mp4").empty());
}

// Which key wins depends on a fixed preference, not on the order of the items: "compression" beats
// the "codec" listed before it. An empty value still counts as present, so the empty creation_date
// blocks the fallback to last_modification and leaves the dates empty.
TEST(VideoMetadataContainer, TheFirstPresentKeyDecidesEvenWhenEmpty) {
    Json record = with_items({{"codec", "avc1"},
                              {"compression", "H.264"},
                              {"creation_date", ""},
                              {"last_modification", "2020-01-01"},
                              {"audio_codec", "mp3"}});
    EXPECT_EQ(record["codec"], "H.264");
    EXPECT_EQ(record["fields"]["Codec"], "H.264");
    EXPECT_EQ(record["dates"]["original"], "");
    EXPECT_EQ(record["dates"]["creation"], "");
    EXPECT_EQ(record["audio"]["codec"], "mp3");
    // Four filled or empty technical items do not save the record from the minimal indicator,
    // since neither a codec name nor a modification date counts as descriptive metadata.
    EXPECT_EQ(detect_stripping_video(record, ""), (std::vector<std::string>{kNoDates, kMinimal}));
}

TEST(VideoMetadataContainer, NumberReadingsAndFieldTexts) {
    Json record = with_items({{"duration", "1:23.50"},
                              {"width", "1920 pixels"},
                              {"height", "tall"},
                              {"bit_rate", "1.5 Mbit/sec"},
                              {"sample_rate", "48000 Hz"},
                              {"channel", "2 (stereo)"},
                              {"producer", "Studio"},
                              {"comment", "At the harbour"},
                              {"bit_rate", "4500000 bit/s"}});
    // A text without a leading integer, such as "tall", leaves the number at 0 without affecting
    // its neighbour.
    EXPECT_EQ(record["dimensions"], (Json{{"width", 1920}, {"height", 0}}));
    // The later bit_rate item wins.
    EXPECT_EQ(record["bitrate"], 4500000);
    EXPECT_EQ(record["fields"]["Bitrate"], "4500000 bit/s");
    EXPECT_EQ(record["audio"], (Json{{"codec", ""}, {"channels", 0}, {"sample_rate", 48000}}));
    EXPECT_EQ(record["fields"]["AudioChannels"], "2 (stereo)");
    EXPECT_EQ(record["fields"]["Producer"], "Studio");
    EXPECT_FALSE(record["fields_explained"].contains("Producer"));
    EXPECT_EQ(record["fields_explained"]["Duration"]["value"], "1:23.50");
    // The container's duration text goes to the display fields; the numeric duration waits for the
    // stream properties.
    EXPECT_EQ(record["duration"], 0);
    // The explained pairs follow an order of their own: Comment comes before AudioChannels
    // although the channel item was given first. Anything that lists the pairs in sequence depends
    // on this order.
    std::vector<std::string> pair_order;
    for (const auto& [key, value] : record["fields_explained"].items()) pair_order.push_back(key);
    EXPECT_EQ(pair_order, (std::vector<std::string>{"Duration", "Bitrate", "Comment", "AudioChannels"}));

    // The bit rate uses the digits-only reading, so the point is dropped and "1.5" becomes 15.
    EXPECT_EQ(with_items({{"bit_rate", "1.5 Mbit/sec"}})["bitrate"], 15);
}

TEST(VideoMetadataStream, RatesCountsAndTexts) {
    struct Case {
        StreamProperties properties;
        Json fps;
        std::int64_t frame_count;
        Json duration;
        // The plain field says "Unknown" when there is no usable rate, whereas the explained pair
        // in the next member still formats the number as "0.00 fps".
        const char* frame_rate_field;
        const char* frame_rate_pair;
        const char* duration_field;  // nullptr: none
    };
    // In the first case 2997 frames at 29.97002997 fps last about 99.9999 s, which is rounded to
    // 100.0 and shown as 1:40.00. In the fifth, 2004 / 24 = 83.5 s gives 1:23.50. A duration needs
    // both a positive rate and a positive count; with either missing it is 0 and the Duration
    // field is absent.
    const Case cases[] = {
        {{640, 480, 29.97002997, 2997, 0}, 29.97, 2997, 100.0, "29.97 fps", "29.97 fps", "1:40.00"},
        {{640, 480, 0, 2997, 0}, 0, 2997, 0, "Unknown", "0.00 fps", nullptr},
        {{640, 480, 25, 0, 0}, 25.0, 0, 0, "25.00 fps", "25.00 fps", nullptr},
        {{640, 480, std::nan(""), 50, 0}, 0, 50, 0, "Unknown", "0.00 fps", nullptr},
        {{640, 480, 24, 2004, 0}, 24.0, 2004, 83.5, "24.00 fps", "24.00 fps", "1:23.50"},
        // Negative figures are no measurements and count as 0.
        {{320, 240, 30, -276701161105643264.0, 0}, 30.0, 0, 0, "30.00 fps", "30.00 fps", nullptr},
        {{640, 480, -25, 100, 0}, 0, 100, 0, "Unknown", "0.00 fps", nullptr},
        {{640, 480, -25, -100, 0}, 0, 0, 0, "Unknown", "0.00 fps", nullptr},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::to_string(c.properties.fps) + " fps, " + std::to_string(c.properties.frame_count) + " frames";
        Json record = video_metadata_record();
        ASSERT_TRUE(apply_stream_properties(record, c.properties));
        EXPECT_EQ(record["fps"], c.fps) << label;
        EXPECT_EQ(record["frame_count"], c.frame_count) << label;
        EXPECT_EQ(record["fields"]["FrameCount"], std::to_string(c.frame_count)) << label;
        EXPECT_EQ(record["fields_explained"]["FrameCount"]["value"], std::to_string(c.frame_count)) << label;
        EXPECT_EQ(record["duration"], c.duration) << label;
        EXPECT_EQ(record["fields"]["FrameRate"], c.frame_rate_field) << label;
        EXPECT_EQ(record["fields_explained"]["FrameRate"]["value"], c.frame_rate_pair) << label;
        EXPECT_EQ(record["fields"].contains("Duration"), c.duration_field != nullptr) << label;
        if (c.duration_field != nullptr) EXPECT_EQ(record["fields"]["Duration"], c.duration_field) << label;
    }
}

// Container items are applied first and stream properties second, and the second step treats
// members differently. Dimensions are overwritten even by a zero, so 1080 becomes 0, and 640.9 is
// truncated to 640. A codec name from the container is kept, and the stream's code is recorded
// separately under FourCC.
TEST(VideoMetadataStream, OpenCvDimensionsReplaceTheContainersAndItsCodecNeverDoes) {
    Json record = with_items(
        {{"width", "1920 pixels"}, {"height", "1080 pixels"}, {"compression", "H.264"}, {"duration", "0:10.00"}});
    const double avc1 = 'a' | ('v' << 8) | ('c' << 16) | ('1' << 24);
    ASSERT_TRUE(apply_stream_properties(record, {640.9, 0, 25, 250, avc1}));
    EXPECT_EQ(record["dimensions"], (Json{{"width", 640}, {"height", 0}}));
    EXPECT_EQ(record["codec"], "H.264");
    EXPECT_EQ(record["fields"]["Codec"], "H.264");
    EXPECT_EQ(record["fields"]["FourCC"], "avc1");
    EXPECT_EQ(record["fields"]["Resolution"], "640x0");
    EXPECT_EQ(record["fields"]["FrameCount"], "250");
    EXPECT_EQ(record["fields"]["Duration"], "0:10.00");
    EXPECT_EQ(record["fields_explained"]["Duration"]["value"], "0:10.00");
    EXPECT_EQ(record["fields_explained"]["FourCC"],
              (Json{{"value", "avc1"}, {"explanation", "Video compression format"}}));

    // With no codec from a container the FourCC text takes its place.
    Json without_codec = video_metadata_record();
    ASSERT_TRUE(apply_stream_properties(without_codec, {64, 48, 25, 25, avc1}));
    EXPECT_EQ(without_codec["codec"], "avc1");
}

// The call is all or nothing: the bad code is refused before the valid size, rate and count reach
// the record, so it still equals a fresh one.
TEST(VideoMetadataStream, AFourccBeyond32BitsSetsNothing) {
    Json record = video_metadata_record();
    EXPECT_FALSE(apply_stream_properties(record, {640, 480, 25, 100, 4294967296.0}));
    EXPECT_EQ(record, video_metadata_record());
}

TEST(VideoMetadataStripping, Indicators) {
    struct Case {
        Json raw;
        const char* original;
        std::vector<std::string> indicators;
    };
    // An empty raw object yields the container indicator alone. Otherwise two checks run
    // independently: one looks at the original date, the other for a non-empty descriptive item in
    // raw. That is why a raw creation_date with an empty original date gives just the date
    // indicator, and why empty encoder and comment texts count as minimal.
    const Case cases[] = {
        {Json::object(), "2020", {kNoContainer}},
        {{{"duration", "0:01.00"}}, "", {kNoDates, kMinimal}},
        {{{"encoder", ""}, {"comment", ""}}, "2020", {kMinimal}},
        {{{"creation_date", "2020"}}, "", {kNoDates}},
        {{{"comment", "x"}}, "2020", {}},
    };
    for (const Case& c : cases) {
        Json record = video_metadata_record();
        // Raw items and the original date are set by hand, which allows combinations that
        // apply_container_items would not produce, such as a raw date without an original one.
        record["raw"] = c.raw;
        record["dates"]["original"] = c.original;
        EXPECT_EQ(detect_stripping_video(record, "any.mov"), c.indicators) << c.raw.dump();
    }
}

// GoogleTest builds a new fixture object for each test, so clips of the same name in different
// tests cannot meet.
class VideoMetadataFile : public ::testing::Test {
protected:
    TempDir folder;
};

TEST_F(VideoMetadataFile, ATaggedClipGivesItsTagsAndTrueNumbers) {
    ClipOptions options;
    options.frames = 50;
    options.audio = true;
    options.keep_own_tags = true;
    options.tags = {{"creation_time", "2023-04-05T06:07:08Z"}, {"comment", "Filmed at the harbour"}};
    const auto clip = make_clip(folder.path(), "tagged.mp4", options);

    const Json record = extract_video_metadata(clip, testing::all_capabilities());
    const Json& raw = record["raw"];
    // The tag was written without a fraction; the container reader gives it back with six decimal
    // places.
    EXPECT_EQ(raw["creation_date"], "2023-04-05T06:07:08.000000Z");
    EXPECT_EQ(record["dates"]["original"], "2023-04-05T06:07:08.000000Z");
    EXPECT_EQ(record["dates"]["creation"], "2023-04-05T06:07:08.000000Z");
    EXPECT_EQ(record["fields"]["Comment"], "Filmed at the harbour");
    // ffmpeg names itself as the encoder.
    EXPECT_EQ(record["camera"]["software"].get<std::string>().rfind("Lavf", 0), 0u);
    // The text after the prefix varies with the installed ffmpeg, so it is compared with the raw
    // item rather than with a literal.
    EXPECT_EQ(record["camera"]["software"], raw["encoder"]);
    EXPECT_EQ(raw["width"], "64 pixels");
    EXPECT_EQ(raw["height"], "48 pixels");
    EXPECT_EQ(raw["compression"], "h264");
    EXPECT_EQ(raw["audio_compression"], "aac");
    EXPECT_EQ(raw["sample_rate"], "44100 Hz");
    EXPECT_EQ(raw["channel"], "1");
    EXPECT_EQ(raw["major_brand"], "isom");
    EXPECT_EQ(raw["video.handler_name"], "VideoHandler");
    EXPECT_EQ(raw["audio.handler_name"], "SoundHandler");
    // The bit rate is in bits per second, as ffprobe reports it.
    const std::string probed =
        testing::ffprobe_output({"-show_entries", "format=bit_rate", "-of", "default=nw=1:nk=1", clip.string()});
    // The encoded size, and with it the bit rate, depends on the encoder, so the expected number
    // comes from ffprobe at run time. The conversion stops at the newline that ends the output.
    EXPECT_EQ(record["bitrate"], std::stoll(probed));
    EXPECT_EQ(record["audio"]["sample_rate"], 44100);
    EXPECT_EQ(record["audio"]["channels"], 0);
    // The container calls the codec h264 while OpenCV reports avc1 for the same stream; the
    // container's name wins here, and the other is found under FourCC below.
    EXPECT_EQ(record["codec"], "h264");
    EXPECT_EQ(record["dimensions"], (Json{{"width", 64}, {"height", 48}}));
    EXPECT_EQ(record["fps"], 25.0);
    EXPECT_EQ(record["frame_count"], 50);
    // 50 frames at 25 fps make 2 seconds.
    EXPECT_EQ(record["duration"], 2.0);
    EXPECT_EQ(record["fields"]["Duration"], "0:02.00");
    EXPECT_EQ(record["fields"]["FourCC"], "avc1");
    EXPECT_EQ(record["fields"]["Resolution"], "64x48");
    EXPECT_EQ(record["stripping"], (Json{{"detected", false}, {"indicators", Json::array()}}));
    EXPECT_EQ(record["has_exif"], false);
    EXPECT_EQ(record["gps"], nullptr);
}

TEST_F(VideoMetadataFile, AClipWithoutTagsStillHasItsContainerFacts) {
    ClipOptions options;
    options.frames = 25;
    const auto clip = make_clip(folder.path(), "bare.mov", options);
    const Json record = extract_video_metadata(clip, testing::all_capabilities());
    // Technical items such as the duration exist without any tags, so raw is not empty and the
    // missing-container indicator does not appear below.
    EXPECT_EQ(record["raw"]["duration"], "0:01.00");
    EXPECT_FALSE(record["raw"].contains("encoder"));
    EXPECT_FALSE(record["raw"].contains("creation_date"));
    EXPECT_EQ(record["stripping"]["indicators"], (Json{kNoDates, kMinimal}));
    EXPECT_EQ(record["stripping"]["detected"], true);
}

// FLV carries its metadata in its first packet and MPEG-TS its timing in its
// packets only; both give what ffprobe reads from them.
TEST_F(VideoMetadataFile, StreamsThatAnnounceThemselvesInPacketsGiveWhatFfprobeGives) {
    for (const char* name : {"tagged.flv", "tagged.ts"}) {
        SCOPED_TRACE(name);
        ClipOptions options;
        options.frames = 50;
        options.audio = true;
        options.keep_own_tags = true;
        options.tags = {{"creation_time", "2016-05-31T17:01:35Z"}, {"comment", "Filmed at the harbour"}};
        const auto clip = make_clip(folder.path(), name, options);
        // The keys are suppressed, so the output is bare values, one to a line. ffprobe prints
        // them in its own order, duration before bit rate, whatever order the request names them
        // in, and the reads below rely on that.
        const std::string probed = testing::ffprobe_output(
            {"-show_entries", "format=bit_rate,duration", "-of", "default=nw=1:nk=1", clip.string()});
        std::istringstream lines(probed);
        double probed_duration = 0;
        std::int64_t probed_bit_rate = 0;
        lines >> probed_duration >> probed_bit_rate;
        // A failed read leaves 0, which would make the comparisons below meaningless, so the test
        // stops here.
        ASSERT_GT(probed_bit_rate, 0);

        // Not const: a missing member then reads as null instead of failing.
        Json record = extract_video_metadata(clip, testing::all_capabilities());
        Json& raw = record["raw"];
        EXPECT_EQ(raw["duration"], format_minutes_seconds(probed_duration));
        EXPECT_EQ(record["bitrate"], probed_bit_rate);
        EXPECT_EQ(raw["bit_rate"], std::to_string(probed_bit_rate) + " bit/s");
        EXPECT_EQ(raw["width"], "64 pixels");
        EXPECT_EQ(raw["height"], "48 pixels");
        EXPECT_EQ(record["codec"], "h264");
        EXPECT_EQ(record["audio"]["codec"], "aac");
        EXPECT_EQ(record["audio"]["sample_rate"], 44100);
        EXPECT_EQ(record["fields"]["AudioChannels"], "1 (mono)");
    }

    // Of the two, only FLV keeps container tags, and its stripping check sees them.
    const auto flv_clip = folder.path() / "tagged.flv";
    // The clip written in the loop above is still there, because the folder lives as long as the
    // fixture.
    Json flv = extract_video_metadata(flv_clip, testing::all_capabilities());
    // Here the keys are kept, as either tag may be missing or come first; the loop below finds
    // each by its prefix and takes what follows the first equals sign.
    std::istringstream tags(testing::ffprobe_output(
        {"-show_entries", "format_tags=creation_time,encoder", "-of", "default=nw=1", flv_clip.string()}));
    std::string creation_time;
    std::string encoder;
    for (std::string line; std::getline(tags, line);) {
        if (line.rfind("TAG:creation_time=", 0) == 0) creation_time = line.substr(line.find('=') + 1);
        if (line.rfind("TAG:encoder=", 0) == 0) encoder = line.substr(line.find('=') + 1);
    }
    EXPECT_EQ(creation_time.rfind("2016-05-31T17:01:35", 0), 0u);
    EXPECT_EQ(flv["dates"]["original"], creation_time);
    EXPECT_EQ(flv["dates"]["creation"], creation_time);
    EXPECT_EQ(flv["camera"]["software"], encoder);
    EXPECT_EQ(flv["fields"]["Comment"], "Filmed at the harbour");
    EXPECT_EQ(flv["stripping"], (Json{{"detected", false}, {"indicators", Json::array()}}));
}

// A WebM written live has no duration, from which OpenCV derives a huge
// negative frame count.
TEST_F(VideoMetadataFile, AWebmWithoutDurationHasNoFrameCountRatherThanANegativeOne) {
    ClipOptions options;
    options.frames = 21;
    options.video_codec = {"-c:v", "libvpx", "-b:v", "200k", "-live", "1"};
    const auto clip = make_clip(folder.path(), "live.webm", options);
    const auto properties = read_stream_properties(clip);
    ASSERT_TRUE(properties.has_value());
    // Guards the premise of the test: if OpenCV reported a count of 0 or more for this clip, the
    // checks below would pass without exercising the negative case.
    ASSERT_LT(properties->frame_count, 0) << "the fixture no longer shows a negative frame count";

    Json record = extract_video_metadata(clip, testing::all_capabilities());
    EXPECT_EQ(record["frame_count"], 0);
    EXPECT_EQ(record["fields"]["FrameCount"], "0");
    EXPECT_EQ(record["duration"], 0);
    EXPECT_FALSE(record["fields"].contains("Duration"));
    EXPECT_FALSE(record["raw"].contains("duration"));
    EXPECT_EQ(record["fps"], 25.0);
    EXPECT_EQ(record["fields"]["Resolution"], "64x48");
}

// Takes away one source at a time: container reading, then OpenCV, then a readable video at all.
// Each step shows which members the remaining source can still fill.
TEST_F(VideoMetadataFile, FallbacksWithoutComponentsAndForUnreadableFiles) {
    ClipOptions options;
    options.width = 80;
    options.height = 60;
    const auto clip = make_clip(folder.path(), "clip.mkv", options);
    const auto not_video = folder.path() / "notes.mp4";
    testing::write_file(not_video, "These are notes, not a video.\n");

    Capabilities no_container = testing::all_capabilities();
    no_container.has_container_meta = false;
    Json record = extract_video_metadata(clip, no_container);
    // The clip does have container metadata, but with the capability off it is not read, and the
    // record is then judged as if there were none.
    EXPECT_EQ(record["raw"], Json::object());
    EXPECT_EQ(record["stripping"]["indicators"], Json{kNoContainer});
    EXPECT_EQ(record["dimensions"], (Json{{"width", 80}, {"height", 60}}));
    EXPECT_EQ(record["frame_count"], 30);
    EXPECT_EQ(record["fields"]["FrameRate"], "25.00 fps");

    Capabilities no_opencv = testing::all_capabilities();
    no_opencv.has_opencv = false;
    record = extract_video_metadata(clip, no_opencv);
    // Without OpenCV the size comes from the container items, while rate and frame count have no
    // other source and stay 0.
    EXPECT_EQ(record["dimensions"], (Json{{"width", 80}, {"height", 60}}));
    EXPECT_EQ(record["fps"], 0);
    EXPECT_EQ(record["frame_count"], 0);
    EXPECT_FALSE(record["fields"].contains("Resolution"));
    EXPECT_EQ(record["codec"], "h264");

    record = extract_video_metadata(not_video, testing::all_capabilities());
    // An unreadable file raises no error; it gives a fresh record in which nothing but the
    // stripping verdict differs.
    Json expected = video_metadata_record();
    expected["stripping"] = {{"detected", true}, {"indicators", {kNoContainer}}};
    EXPECT_EQ(record, expected);
}

}  // namespace
}  // namespace quill
