// Decoding a small PNG through libpng directly, into memory. The image
// library's own loader runs the same libpng with the same expansions, but
// hands every picture through its thread pool, which for a picture of a few
// thousand pixels costs many times the decode itself. The pixels are exactly
// those of that loader. Anything it might treat otherwise (16-bit samples,
// damaged data of any kind, a picture larger than `max_pixels`) is refused
// here and left to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vips/vips8>

namespace quill {

// The PNG at `path` decoded at full size: 8-bit samples, a palette expanded
// to RGB, transparency given as an alpha band, greyscale below 8 bits
// widened; one or two bands (B_W) for greyscale, three or four (sRGB) for
// colour. None for any file that is not an undamaged PNG of at most 8 bits
// per sample, or that has more than `max_pixels` pixels. Never throws.
std::optional<vips::VImage> read_small_png(const std::filesystem::path& path, std::int64_t max_pixels);

// Width and height of the PNG at `path`, read by libpng as the image
// library's loader reads its header: up to the first image data, no pixels.
// None for any file on which libpng gives up or warns, which that loader
// judges in its own way. Never throws.
std::optional<std::pair<int, int>> read_png_size(const std::filesystem::path& path);

}  // namespace quill
