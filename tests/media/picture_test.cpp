/*
 * Checks how still pictures are recognised, refused and decoded. The GIF and bitmap inputs are put
 * together byte by byte, so a tiny file can announce a huge size; the fixture writes it to a
 * temporary folder, and the test looks for the announced size in the error text. Format
 * recognition works on bytes alone, while the tests that read headers or decode need init_imaging
 * to have succeeded first.
 */
#include "media/picture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/pictures.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::file_bytes;
using testing::photo_like;
using testing::TempDir;
using testing::write_file;
using testing::write_picture;

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text += static_cast<char>(value);
    return text;
}

std::string little16(int value) { return bytes({value & 0xFF, (value >> 8) & 0xFF}); }

// The low half goes first, so 20000, which is 0x4E20, becomes the bytes 20 4E 00 00.
std::string little32(std::uint32_t value) {
    return little16(static_cast<int>(value & 0xFFFF)) + little16(static_cast<int>(value >> 16));
}

TEST(StillFormat, IsRecognisedFromTheLeadingBytes) {
    struct Case {
        std::string leading;
        StillFormat format;
    };
    // The 40 lands at offset 14 (2 + 12), where a bitmap's second header states its own length.
    // "BM is not a bitmap header" has letters there, so the two leading letters must not be
    // enough.
    const std::string bitmap_header = "BM" + std::string(12, '\0') + little32(40);
    // RIFF and ftyp are containers shared with sound and video, so their tags must not decide
    // alone: WEBP passes where AVI fails, and an unknown main brand such as MSNV still counts as
    // heif when the compatible brands list heic. Explicit lengths keep the zero bytes inside the
    // literals.
    const Case cases[] = {
        {bytes({0xFF, 0xD8, 0xFF, 0xE1}), StillFormat::jpeg},
        {"\x89PNG\r\n\x1A\n", StillFormat::png},
        {"GIF87a", StillFormat::gif},
        {"GIF89a", StillFormat::gif},
        {std::string("II*\0", 4), StillFormat::tiff},
        {std::string("MM\0*", 4), StillFormat::tiff},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), StillFormat::webp},
        {std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0mif1heic",
                     24),
         StillFormat::heif},
        {std::string("\0\0\0\x18"
                     "ftypMSNV\0\0\0\0mif1heic",
                     24),
         StillFormat::heif},
        {bitmap_header, StillFormat::bmp},
        {std::string("RIFF\x10\0\0\0AVI LIST", 16), StillFormat::none},
        {std::string("\0\0\0\x18"
                     "ftypisom\0\0\0\0isomiso2",
                     24),
         StillFormat::none},
        {std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8), StillFormat::none},
        {"BM is not a bitmap header", StillFormat::none},
        {"plain text", StillFormat::none},
        {"", StillFormat::none},
    };
    for (const Case& c : cases) EXPECT_EQ(still_format_of_bytes(c.leading), c.format) << c.leading;
}

// Headers that announce pictures far larger than any camera makes are
// refused before a decoder allocates anything for them.
class PixelLimit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(init_imaging()); }

    // Returns the error text so that callers can look for the size they announced. An accepted
    // header fails the test here without stopping it.
    std::string refusal(const std::string& name, const std::string& content) {
        const std::filesystem::path path = folder_.path() / name;
        write_file(path, content);
        PictureHeader header;
        std::string error;
        EXPECT_FALSE(read_picture_header(path, &header, &error)) << name;
        return error;
    }

    TempDir folder_;
};

std::string gif(int screen_width, int screen_height, int frame_width, int frame_height) {
    return "GIF89a" + little16(screen_width) + little16(screen_height) + bytes({0x80, 0, 0}) +
           bytes({0, 0, 0, 255, 255, 255}) + "," + little16(0) + little16(0) + little16(frame_width) +
           little16(frame_height) + bytes({0, 2, 2, 0x44, 0x01, 0}) + ";";
}

TEST_F(PixelLimit, RefusesGiantGifScreensAndFrames) {
    // One call makes the screen giant and the other the frame, so a check of just one of the two
    // sizes would fail here.
    EXPECT_NE(refusal("screen.gif", gif(65535, 65535, 1, 1)).find("65535 x 65535"), std::string::npos);
    EXPECT_NE(refusal("frame.gif", gif(1, 1, 65535, 65535)).find("65535 x 65535"), std::string::npos);
}

TEST_F(PixelLimit, RefusesAJpegHeaderOfAGiantPicture) {
    const std::filesystem::path small = folder_.path() / "small.jpg";
    ASSERT_TRUE(cv::imwrite(small.string(), photo_like(16, 16, 1), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    std::string content = file_bytes(small);
    // FF C2 marks the frame header of a progressive JPEG, which is why the small picture is saved
    // as one; a baseline file carries FF C0 instead.
    const auto frame = content.find("\xFF\xC2");
    ASSERT_NE(frame, std::string::npos);
    // Marker, length and precision take 2 + 2 + 1 bytes, so height and width follow at offset 5,
    // high byte first: 0xFFDC is 65500.
    content.replace(frame + 5, 4, bytes({0xFF, 0xDC, 0xFF, 0xDC}));  // 65500 x 65500
    EXPECT_NE(refusal("giant.jpg", content).find("65500 x 65500"), std::string::npos);
}

TEST_F(PixelLimit, RefusesAGiantBitmapHeader) {
    // The file ends with its 54 header bytes, yet promises 400 million pixels of three bytes each.
    const std::string header = "BM" + little32(70) + little32(0) + little32(54) + little32(40) + little32(20000) +
                               little32(20000) + little16(1) + little16(24) + std::string(24, '\0');
    EXPECT_NE(refusal("giant.bmp", header).find("20000 x 20000"), std::string::npos);
}

// Shows that gif() makes a file the reader accepts at small sizes, so its layout is not what
// causes the refusals above.
TEST_F(PixelLimit, PicturesBelowTheLimitOpen) {
    const std::filesystem::path path = folder_.path() / "ok.gif";
    write_file(path, gif(4, 3, 4, 3));
    PictureHeader header;
    std::string error;
    ASSERT_TRUE(read_picture_header(path, &header, &error)) << error;
    EXPECT_EQ(header.format, StillFormat::gif);
    EXPECT_EQ(header.width, 4);
    EXPECT_EQ(header.height, 3);
}

TEST(StillPicture, DecodesReducedAndBoundsLongStrips) {
    ASSERT_TRUE(init_imaging());
    TempDir folder;
    struct Case {
        int width;
        int height;
        int decoded_width;
        int decoded_height;
    };
    // Two cases shrink to a third, rounded to the nearest pixel: 800 / 3 gives 267 and 20000 / 3
    // gives 6667. The strip shrinks although it is only 60 high, so its long side counts; 300 x
    // 200 stays whole.
    const Case cases[] = {{1200, 800, 400, 267}, {300, 200, 300, 200}, {20000, 60, 6667, 20}};
    for (const Case& c : cases) {
        const auto path = folder.path() / "picture.png";
        vips::VImage::black(c.width, c.height).pngsave(path.string().c_str());
        const auto picture = decode_still_picture(path, Capabilities{});
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width(), c.decoded_width) << c.width << "x" << c.height;
        EXPECT_EQ(picture->height(), c.decoded_height) << c.width << "x" << c.height;
    }
    // The last round's picture.png still exists, so an empty result here comes from the flag and
    // not from a missing file.
    Capabilities without;
    without.has_imaging = false;
    EXPECT_FALSE(decode_still_picture(folder.path() / "picture.png", without).has_value());
    EXPECT_FALSE(decode_still_picture(folder.path() / "missing.png", Capabilities{}).has_value());
}

}  // namespace
}  // namespace quill
