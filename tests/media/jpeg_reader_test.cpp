#include "media/jpeg_reader.h"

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

using JpegReader = testing::DecoderTest;

// Every kind of JPEG a camera, phone or editor writes, at every reduction:
// the pixels, size and colour interpretation are those of the image
// library's own loader, so that hashes and thumbnails do not depend on which
// of the two decoded a photo.
TEST_F(JpegReader, GivesExactlyTheImageLibraryLoadersPicture) {
    using Save = std::function<void(const std::filesystem::path&)>;
    const vips::VImage photo = vips_picture_of(photo_like(517, 389, 3));
    auto option = [] { return vips::VImage::option()->set("Q", 85); };
    const std::vector<std::pair<std::string, Save>> cases{
        {"opencv.jpg", [](const auto& p) { write_picture(p, photo_like(640, 480, 5), 90); }},
        {"chroma_halved.jpg",
         [&](const auto& p) { photo.jpegsave(p.c_str(), option()->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)); }},
        {"chroma_full.jpg",
         [&](const auto& p) { photo.jpegsave(p.c_str(), option()->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)); }},
        {"greyscale.jpg",
         [&](const auto& p) { photo.colourspace(VIPS_INTERPRETATION_B_W).jpegsave(p.c_str(), option()); }},
        {"progressive.jpg", [&](const auto& p) { photo.jpegsave(p.c_str(), option()->set("interlace", true)); }},
        {"restarts.jpg", [&](const auto& p) { photo.jpegsave(p.c_str(), option()->set("restart_interval", 3)); }},
    };
    for (const auto& [name, save] : cases) {
        const std::filesystem::path file = path(name);
        save(file);
        for (int shrink : {1, 2, 4, 8}) {
            SCOPED_TRACE(name + " shrink " + std::to_string(shrink));
            const vips::VImage expected = vips::VImage::jpegload(
                file.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("shrink", shrink));
            const std::optional<vips::VImage> decoded = read_reduced_jpeg(file, shrink);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(same_picture(*decoded, expected));
        }
    }
}

// Files the image library's loader may read in its own way are left to it.
TEST_F(JpegReader, LeavesEverythingElseToTheImageLibrary) {
    const vips::VImage photo = vips_picture_of(photo_like(320, 240, 7));
    photo.jpegsave(path("whole.jpg").c_str());
    const std::string whole = file_bytes(path("whole.jpg"));

    photo.colourspace(VIPS_INTERPRETATION_CMYK).jpegsave(path("cmyk.jpg").c_str());
    write_file(path("truncated.jpg"), whole.substr(0, whole.size() / 2));
    std::string scrambled = whole;
    // Marker bytes in the middle of the entropy-coded data.
    for (std::size_t at = whole.size() / 2; at < whole.size() / 2 + 64; at += 2) scrambled.replace(at, 2, "\xFF\xD9");
    write_file(path("scrambled.jpg"), scrambled);
    write_picture(path("picture.png"), photo_like(64, 48, 1));

    for (const char* name : {"cmyk.jpg", "truncated.jpg", "scrambled.jpg", "picture.png", "missing.jpg"}) {
        EXPECT_FALSE(read_reduced_jpeg(path(name), 2)) << name;
    }
    EXPECT_FALSE(read_reduced_jpeg(path("whole.jpg"), 3)) << "only the reductions a JPEG decodes at";
    EXPECT_TRUE(read_reduced_jpeg(path("whole.jpg"), 2));
}

// The reduced picture of a damaged JPEG is still whatever the image library
// makes of it, as it was before this reader existed.
TEST_F(JpegReader, DamagedPhotosDecodeAsTheImageLibraryDecodesThem) {
    const vips::VImage photo = vips_picture_of(photo_like(1024, 768, 9));
    photo.jpegsave(path("whole.jpg").c_str());
    const std::string whole = file_bytes(path("whole.jpg"));
    write_file(path("truncated.jpg"), whole.substr(0, whole.size() * 3 / 4));

    Capabilities capabilities;
    capabilities.has_imaging = true;
    for (const char* name : {"whole.jpg", "truncated.jpg"}) {
        SCOPED_TRACE(name);
        PictureHeader header;
        std::string error;
        ASSERT_TRUE(read_picture_header(path(name), &header, &error)) << error;
        std::optional<vips::VImage> library;
        try {
            library = open_picture(path(name), header, 2.0).copy_memory();
        } catch (const vips::VError&) {
        }
        const std::optional<vips::VImage> decoded = decode_still_picture(path(name), capabilities);
        ASSERT_EQ(decoded.has_value(), library.has_value());
        if (decoded) EXPECT_TRUE(rendered_pixels(*decoded) == rendered_pixels(*library));
    }
}

}  // namespace
}  // namespace quill
