/*
 * Tests the making of JPEG thumbnails from still pictures of many formats. Most tests save a
 * picture, let thumbnail_of run it through decode_still_picture and generate_thumbnail, and look
 * at the size and bands of the file that results. The others call write_image_thumbnail on a
 * picture they decoded themselves, to control how it is held and where the output goes. The
 * imaging library must be started before any picture is built, which SetUp takes care of.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/layout.h"
#include "ingest/thumbnail.h"
#include "media/picture.h"
#include "support/pictures.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::photo_like;
using testing::TempDir;
using testing::write_picture;

// The zeros stay when nothing was written, so a case that expects no thumbnail also expects 0
// bands.
struct Thumbnail {
    bool written = false;
    int width = 0;
    int height = 0;
    int bands = 0;
};

class ImageThumbnail : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(init_imaging()); }

    Thumbnail thumbnail_of(const std::filesystem::path& source) {
        // The road ingest takes: the picture decoded once, then its thumbnail.
        const std::filesystem::path output = thumbnail_path(settings_, 1);
        // Each call uses id 1 and thus the same output path. Without the removal, a thumbnail left
        // by an earlier case could hide that none was written now.
        std::filesystem::remove(output);
        Thumbnail result;
        result.written =
            generate_thumbnail(settings_, source, 1, "image", decode_still_picture(source, settings_.capabilities));
        if (!result.written) {
            EXPECT_FALSE(std::filesystem::exists(output)) << source;
            return result;
        }
        // jpegload accepts JPEG data only, so this also proves the format, not just the file name.
        const vips::VImage written = vips::VImage::jpegload(output.string().c_str());
        result.width = written.width();
        result.height = written.height();
        result.bands = written.bands();
        return result;
    }

    // libvips chooses the format from the suffix of the name, so the name given here decides what
    // kind of file is tested.
    std::filesystem::path saved(const std::string& name, const vips::VImage& picture,
                                vips::VOption* options = nullptr) {
        const std::filesystem::path path = folder_.path() / name;
        picture.write_to_file(path.string().c_str(), options);
        return path;
    }

    TempDir folder_;
    // Must stay below folder_: members are initialised in order of declaration, and this one uses
    // the folder's path.
    Settings settings_ = testing::settings_in(folder_.path(), testing::all_capabilities());
};

// black gives zeros, and linear adds one constant per band. linear yields floating-point pixels,
// so the cast back to 8 bits is needed before the picture is marked as sRGB.
vips::VImage colour(int width, int height) {
    return vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
        .linear(1.0, {40, 120, 200})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The one-band counterpart of colour, marked as black and white so that savers treat it as
// greyscale.
vips::VImage grey(int width, int height) {
    return vips::VImage::black(width, height)
        .linear(1.0, 90.0)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
}

TEST_F(ImageThumbnail, FitsWithinTheBoxKeepingTheShapeAndNeverEnlarges) {
    struct Case {
        int width;
        int height;
        int thumb_width;
        int thumb_height;
    };
    // The longer side is brought down to 200: 2400x1800 shrinks by 12 to 200x150, and 300x600 by 3
    // to 100x200. Pictures already within 200x200 keep their size.
    const Case cases[] = {{2400, 1800, 200, 150}, {300, 600, 100, 200}, {100, 50, 100, 50}, {200, 200, 200, 200}};
    for (const Case& c : cases) {
        const auto path = folder_.path() / "photo.jpg";
        write_picture(path, photo_like(c.width, c.height, 1));
        const Thumbnail thumbnail = thumbnail_of(path);
        EXPECT_TRUE(thumbnail.written);
        EXPECT_EQ(thumbnail.width, c.thumb_width) << c.width << "x" << c.height;
        EXPECT_EQ(thumbnail.height, c.thumb_height) << c.width << "x" << c.height;
        EXPECT_EQ(thumbnail.bands, 3);
    }
}

TEST_F(ImageThumbnail, ColourModesAsJpegHoldsThem) {
    const vips::VImage alpha = vips::VImage::black(300, 200).linear(1.0, 128.0).cast(VIPS_FORMAT_UCHAR);
    struct Case {
        const char* name;
        std::filesystem::path source;
        bool written;
        int bands;
    };
    // The files are saved while this table is built. Transparency is dropped from colour, but
    // greyscale with an alpha band must give no thumbnail at all. The 16-bit case scales 90 by 256
    // to 23040, so it uses the upper byte, and must come back as one band.
    const Case cases[] = {
        {"RGBA becomes RGB", saved("rgba.png", colour(300, 200).bandjoin(alpha)), true, 3},
        {"palette becomes RGB", saved("palette.png", colour(300, 200), vips::VImage::option()->set("palette", true)),
         true, 3},
        {"greyscale stays greyscale", saved("grey.png", grey(300, 200)), true, 1},
        {"greyscale with transparency has no JPEG form",
         saved("grey-alpha.png", grey(300, 200).bandjoin(alpha).copy(
                                     vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))),
         false, 0},
        {"16-bit greyscale",
         saved("grey16.png", grey(300, 200)
                                 .cast(VIPS_FORMAT_USHORT)
                                 .linear(256.0, 0.0)
                                 .cast(VIPS_FORMAT_USHORT)
                                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))),
         true, 1},
        {"GIF", saved("anim.gif", colour(300, 200)), true, 3},
        {"TIFF", saved("scan.tif", colour(300, 200)), true, 3},
        {"WebP", saved("web.webp", colour(300, 200)), true, 3},
    };
    for (const Case& c : cases) {
        const Thumbnail thumbnail = thumbnail_of(c.source);
        EXPECT_EQ(thumbnail.written, c.written) << c.name;
        EXPECT_EQ(thumbnail.bands, c.bands) << c.name;
    }
}

// Ingest decodes a photo once and makes its thumbnail from that picture long
// after the decoder has gone; nothing the decoder owned may be needed then.
TEST_F(ImageThumbnail, APictureDecodedEarlierStillMakesTheThumbnail) {
    const vips::VImage profiled =
        colour(300, 200).icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb"));
    // Confirms that the transform attached a profile; without one the three files would not carry
    // the extra data this test is about.
    ASSERT_TRUE(profiled.get_typeof("icc-profile-data") != 0);
    for (const char* name : {"profiled.heic", "profiled.jpg", "profiled.png"}) {
        const std::filesystem::path source = saved(name, profiled);
        std::optional<vips::VImage> picture = decode_still_picture(source, Capabilities{});
        ASSERT_TRUE(picture.has_value()) << name;
        const std::filesystem::path output = folder_.path() / "from-decoded.jpg";
        EXPECT_TRUE(write_image_thumbnail(*picture, output)) << name;
        // The 300x200 picture is scaled by 200 / 300, so the width must be 200.
        EXPECT_EQ(vips::VImage::jpegload(output.string().c_str()).width(), 200) << name;
    }
}

// A thumbnail that cannot be written is reported as not made, whichever way
// the picture is held.
TEST_F(ImageThumbnail, AThumbnailThatCannotBeWrittenIsNotMade) {
    write_picture(folder_.path() / "photo.jpg", photo_like(400, 300, 3));
    const std::optional<vips::VImage> picture = decode_still_picture(folder_.path() / "photo.jpg", Capabilities{});
    ASSERT_TRUE(picture.has_value());
    // Makes sure the decoded picture has its pixels in memory, so the first call below tests that
    // way of holding it.
    ASSERT_NE(resident_pixels(*picture), nullptr);
    const std::filesystem::path nowhere = folder_.path() / "no-such-folder" / "thumb.jpg";
    EXPECT_FALSE(write_image_thumbnail(*picture, nowhere));
    // copy makes a new vips image on top of the first, so the failure is also tried with a picture
    // that was not handed over directly by the decoder.
    EXPECT_FALSE(write_image_thumbnail(picture->copy(), nowhere));
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

// A thumbnail written over an existing file (a worker's draft, a thumbnail
// made again) leaves nothing of that file behind.
TEST_F(ImageThumbnail, ReplacesWhatTheFileHeldBefore) {
    write_picture(folder_.path() / "photo.jpg", photo_like(400, 300, 4));
    const std::optional<vips::VImage> picture = decode_still_picture(folder_.path() / "photo.jpg", Capabilities{});
    ASSERT_TRUE(picture.has_value());
    const std::filesystem::path output = folder_.path() / "thumb.jpg";
    // One MiB of old content against a limit of 64 KiB: if only the beginning were overwritten,
    // the size would still be 1048576 bytes.
    testing::write_file(output, std::string(1 << 20, 'x'));
    ASSERT_TRUE(write_image_thumbnail(*picture, output));
    EXPECT_LT(std::filesystem::file_size(output), std::uintmax_t{1} << 16);
    const vips::VImage written = vips::VImage::jpegload(output.string().c_str());
    EXPECT_EQ(written.width(), 200);
    EXPECT_EQ(written.height(), 150);
}

// Covers text under a photo's name, a missing file and a header cut after 40 bytes. Each must come
// back as not written rather than as an exception, and thumbnail_of also checks that no output
// file appeared.
TEST_F(ImageThumbnail, NothingIsWrittenForWhatIsNotAPicture) {
    testing::write_file(folder_.path() / "notes.jpg", "not a picture");
    EXPECT_FALSE(thumbnail_of(folder_.path() / "notes.jpg").written);
    EXPECT_FALSE(thumbnail_of(folder_.path() / "missing.jpg").written);
    // A picture that ends early still opens; one cut inside its header does not.
    write_picture(folder_.path() / "whole.jpg", photo_like(400, 300, 2));
    const std::string whole = testing::file_bytes(folder_.path() / "whole.jpg");
    testing::write_file(folder_.path() / "cut.jpg", whole.substr(0, 40));
    EXPECT_FALSE(thumbnail_of(folder_.path() / "cut.jpg").written);
}

}  // namespace
}  // namespace quill
