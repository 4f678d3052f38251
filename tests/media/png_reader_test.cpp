#include "media/png_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "media/picture.h"
#include "support/pictures.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::file_bytes;
using testing::photo_like;
using testing::rendered_pixels;
using testing::same_picture;
using testing::TempDir;
using testing::vips_picture_of;
using testing::write_file;
using testing::write_picture;

constexpr std::int64_t kAnySize = std::int64_t{1} << 30;

using PngReader = testing::DecoderTest;

// Every layout a PNG may have at up to 8 bits per sample: the pixels, size,
// bands and colour interpretation are those of the image library's own
// loader, so that hashes and thumbnails do not depend on which decoded it.
TEST_F(PngReader, GivesExactlyTheImageLibraryLoadersPicture) {
    const vips::VImage photo = vips_picture_of(photo_like(203, 151, 3));
    const vips::VImage alpha = photo.extract_band(1).linear(-1.0, 255.0).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage grey = photo.colourspace(VIPS_INTERPRETATION_B_W);
    const vips::VImage grey_alpha =
        grey.bandjoin(alpha).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    auto option = [] { return vips::VImage::option(); };
    using Save = std::function<void(const std::filesystem::path&)>;
    const std::vector<std::pair<std::string, Save>> cases{
        {"rgb.png", [&](const auto& p) { photo.pngsave(p.c_str()); }},
        {"rgba.png", [&](const auto& p) { photo.bandjoin(alpha).pngsave(p.c_str()); }},
        {"grey.png", [&](const auto& p) { grey.pngsave(p.c_str()); }},
        {"grey_alpha.png", [&](const auto& p) { grey_alpha.pngsave(p.c_str()); }},
        {"grey_1bit.png", [&](const auto& p) { grey.pngsave(p.c_str(), option()->set("bitdepth", 1)); }},
        {"grey_4bit.png", [&](const auto& p) { grey.pngsave(p.c_str(), option()->set("bitdepth", 4)); }},
        {"palette.png", [&](const auto& p) { photo.pngsave(p.c_str(), option()->set("palette", true)); }},
        {"palette_alpha.png",
         [&](const auto& p) { photo.bandjoin(alpha).pngsave(p.c_str(), option()->set("palette", true)); }},
        {"interlaced.png", [&](const auto& p) { photo.pngsave(p.c_str(), option()->set("interlace", true)); }},
        {"opencv.png", [](const auto& p) { write_picture(p, photo_like(64, 48, 5)); }},
    };
    for (const auto& [name, save] : cases) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = path(name);
        save(file);
        const vips::VImage expected = vips::VImage::pngload(file.c_str());
        const std::optional<vips::VImage> decoded = read_small_png(file, kAnySize);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(same_picture(*decoded, expected));
        EXPECT_NE(resident_pixels(*decoded), nullptr);
    }
}

// Files the image library's loader may read in its own way are left to it.
TEST_F(PngReader, LeavesEverythingElseToTheImageLibrary) {
    const vips::VImage photo = vips_picture_of(photo_like(160, 120, 7));
    photo.pngsave(path("whole.png").c_str());
    const std::string whole = file_bytes(path("whole.png"));
    photo.cast(VIPS_FORMAT_USHORT)
        .linear(256.0, 0.0)
        .cast(VIPS_FORMAT_USHORT)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .pngsave(path("deep.png").c_str());
    write_file(path("truncated.png"), whole.substr(0, whole.size() / 2));
    std::string damaged = whole;
    const std::size_t data = whole.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    damaged[data + 40] = static_cast<char>(damaged[data + 40] ^ 0x55);  // its checksum no longer holds
    write_file(path("damaged.png"), damaged);
    write_picture(path("photo.jpg"), photo_like(64, 48, 1));

    for (const char* name : {"deep.png", "truncated.png", "damaged.png", "photo.jpg", "missing.png"}) {
        EXPECT_FALSE(read_small_png(path(name), kAnySize)) << name;
    }
    EXPECT_FALSE(read_small_png(path("whole.png"), 160 * 120 - 1)) << "more pixels than allowed";
    EXPECT_TRUE(read_small_png(path("whole.png"), 160 * 120));
}

// A damaged PNG is still decoded as the image library decodes it, as it was
// before this reader existed.
TEST_F(PngReader, DamagedPicturesDecodeAsTheImageLibraryDecodesThem) {
    const vips::VImage photo = vips_picture_of(photo_like(300, 200, 9));
    photo.pngsave(path("whole.png").c_str());
    write_file(path("truncated.png"), file_bytes(path("whole.png")).substr(0, file_bytes(path("whole.png")).size() / 2));
    Capabilities capabilities;
    for (const char* name : {"whole.png", "truncated.png"}) {
        SCOPED_TRACE(name);
        std::optional<vips::VImage> library;
        try {
            library = vips::VImage::pngload(path(name).c_str()).copy_memory();
        } catch (const vips::VError&) {
        }
        const std::optional<vips::VImage> decoded = decode_still_picture(path(name), capabilities);
        ASSERT_EQ(decoded.has_value(), library.has_value());
        if (decoded) EXPECT_TRUE(rendered_pixels(*decoded) == rendered_pixels(*library));
    }
}

// The header: the size the image library's loader gives, or nothing when
// libpng warns (here an ancillary chunk whose checksum does not hold) or the
// file is cut inside its header; read_picture_header then asks that loader,
// with the same answer as before.
TEST_F(PngReader, HeaderSizeIsTheLoadersOrLeftToIt) {
    const vips::VImage photo = vips_picture_of(photo_like(203, 151, 4));
    photo.pngsave(path("whole.png").c_str());
    photo.pngsave(path("interlaced.png").c_str(), vips::VImage::option()->set("interlace", true));
    const std::string whole = file_bytes(path("whole.png"));
    write_file(path("cut_header.png"), whole.substr(0, 20));
    // A text chunk with a wrong checksum, after the header and before the pixels.
    const std::string text("\0\0\0\x06tEXtab\0cde\x01\x02\x03\x04", 18);
    write_file(path("bad_text.png"), whole.substr(0, 33) + text + whole.substr(33));

    struct Case {
        const char* name;
        bool read_here;
    };
    for (const Case& c : {Case{"whole.png", true}, Case{"interlaced.png", true}, Case{"cut_header.png", false},
                          Case{"bad_text.png", false}}) {
        SCOPED_TRACE(c.name);
        const std::optional<std::pair<int, int>> size = read_png_size(path(c.name));
        EXPECT_EQ(size.has_value(), c.read_here);
        if (size) EXPECT_EQ(*size, std::make_pair(203, 151));

        std::optional<std::pair<int, int>> library;
        try {
            const vips::VImage loaded = vips::VImage::pngload(path(c.name).c_str());
            library = std::make_pair(loaded.width(), loaded.height());
        } catch (const vips::VError&) {
        }
        PictureHeader header;
        std::string error;
        const bool read = read_picture_header(path(c.name), &header, &error);
        ASSERT_EQ(read, library.has_value()) << error;
        if (read) EXPECT_EQ(std::make_pair(header.width, header.height), *library);
    }
}

}  // namespace
}  // namespace quill
