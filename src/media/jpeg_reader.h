// Decoding a JPEG at a reduced size through libjpeg directly, for the photo
// path where decoding dominates the time of an upload. The file is fed to the
// decoder in large blocks, which keeps libjpeg on its fast entropy decoder; the
// image library's own loader feeds it a few kilobytes at a time, which drops
// it to the slow one for most of every file. The pixels are exactly those of
// that loader. Anything that loader might treat differently (CMYK and YCCK,
// damaged data of any kind, a reduced picture too large to hold) is refused
// here and left to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vips/vips8>

namespace quill {

// The most pixels a reduced picture decoded here may have; larger ones are
// left to the image library, which streams them.
inline constexpr std::int64_t kMaxReducedJpegPixels = std::int64_t{1} << 24;

// The JPEG at `path` decoded with its DCT scaled down by `shrink` (1, 2, 4 or
// 8) into memory, as the image library's JPEG loader with that shrink gives
// it: floor(width / shrink) x floor(height / shrink) pixels, 8-bit, one band
// (B_W) for greyscale and three (sRGB) for colour. None for any file that is
// not a plain, undamaged greyscale or colour JPEG, or whose reduced picture
// exceeds kMaxReducedJpegPixels. Never throws.
std::optional<vips::VImage> read_reduced_jpeg(const std::filesystem::path& path, int shrink);

}  // namespace quill
