// Pictures made at test time: photo-like pixels, files in every still format,
// EXIF written with Exiv2, HEIF files with EXIF made with libheif, and hostile
// headers that announce huge pictures.
#pragma once

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>
#include <vips/vips8>

#include "support/test_app.h"

namespace quill::testing {

// A test of a decoder: the image libraries started, and a folder of its own
// for the files it makes.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }

    TempDir folder_;
};

// A smooth, photo-like BGR picture with some fine detail; the same seed gives
// the same picture and different seeds unrelated ones.
cv::Mat photo_like(int width, int height, unsigned seed);

// Writes BGR (or greyscale, or BGRA) pixels in the format of the extension;
// JPEG at the given quality. Throws when OpenCV cannot write it.
void write_picture(const std::filesystem::path& path, const cv::Mat& pixels, int jpeg_quality = 95);

// BGR pixels as an sRGB picture of the image library, in memory of its own.
vips::VImage vips_picture_of(const cv::Mat& bgr);

// A picture's pixels, rendered, as bytes: two pictures with equal bytes (and
// equal size, bands and format) are the same picture.
std::string rendered_pixels(const vips::VImage& picture);

// Whether a decoder's picture is the expected one: size, bands, 8-bit
// samples, colour interpretation and every pixel.
::testing::AssertionResult same_picture(const vips::VImage& decoded, const vips::VImage& expected);

struct ExifEntry {
    std::string key;  // an Exiv2 key such as "Exif.Image.Make" or "Exif.Image.0x03e7"
    Exiv2::TypeId type;
    std::string text;  // the value in Exiv2's text form, "51/1 30/1 0/1" for three rationals
};

// Replaces the EXIF block of a JPEG, PNG, TIFF or WebP file with these entries.
void write_exif(const std::filesystem::path& path, const std::vector<ExifEntry>& entries);

// The TIFF structure of an EXIF block holding these entries, as Exiv2 writes it.
std::string exif_block(const std::vector<ExifEntry>& entries);

// A HEIF picture of these BGR pixels (HEVC, made with libheif) whose primary
// image carries `exif`, a TIFF structure, as its Exif item (none when empty).
std::string heif_with_exif(const cv::Mat& pixels, const std::string& exif);

// The same HEIF file with its item location box laid out as some writers lay
// it out: a four-byte base offset field in every entry, holding 0, and each
// item's place in its extent offset.
std::string with_zero_base_offset_fields(const std::string& heif);

// Reads a file's bytes.
std::string file_bytes(const std::filesystem::path& path);

}  // namespace quill::testing
