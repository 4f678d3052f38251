// Opening still pictures safely: the image libraries' one-time start-up, the
// still-image format read from a file's leading bytes (never its name), the
// header check that refuses pictures too large to decode, and decoding at a
// reduced size where the format allows it. Nothing here decodes a file whose
// format was not recognised, or one above the pixel limit, and no EXIF
// orientation is ever applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vips/vips8>

#include "core/settings.h"
#include "util/text_forms.h"

namespace quill {

// Starts libvips and Exiv2 once per process and sets them up for untrusted
// files; later calls return the first result. Thread-safe.
bool init_imaging();

enum class StillFormat { none, jpeg, png, gif, bmp, tiff, webp, heif };

// The still-image format that a file's first bytes announce, or none. At
// least 32 bytes are needed to recognise every format.
StillFormat still_format_of_bytes(std::string_view leading_bytes);
StillFormat still_format_of_file(const std::filesystem::path& path);

// The largest picture decoded: 16384 x 16384 pixels (268 megapixels). The
// largest camera sensors have about 150 megapixels, while decompression bombs
// announce thousands of megapixels in a few bytes.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{16384} * 16384;

struct PictureHeader {
    StillFormat format = StillFormat::none;
    int width = 0;
    int height = 0;
};

// Reads the format and pixel size without decoding any pixels. False, with a
// finished sentence in `error`, for a file that is not a still picture of a
// recognised format, whose header is damaged, or that exceeds the pixel limit.
bool read_picture_header(const std::filesystem::path& path, PictureHeader* header, std::string* error);

// Opens the picture for one sequential decode, reduced by the largest power
// of two (up to 8) not above `largest_shrink` where the format decodes at a
// reduced size (JPEG, WebP); other formats decode at full size. The pixels are as stored: alpha kept, no colour conversion, no
// orientation applied. Throws vips::VError or std::runtime_error on failure.
vips::VImage open_picture(const std::filesystem::path& path, const PictureHeader& header, double largest_shrink);

// The picture as 8-bit greyscale (one band) or 8-bit RGB (three bands),
// alpha dropped, as the perceptual hashes read it. Throws on failure.
vips::VImage hashable_pixels(const vips::VImage& picture);

// The shorter side that a reduced decode keeps, when the picture has that
// many pixels: the largest square the wavelet hash reads. Every other hash
// and the 200-pixel thumbnail need less.
inline constexpr int kReducedShorterSide = 256;

// A picture of 8-bit pixels held in memory: `pixels`, allocated with g_malloc,
// is taken over by the picture (and set to null) and freed with it. One or two
// bands are greyscale (B_W), three or four colour (sRGB); the last of two or
// four is alpha. None, the pixels left to the caller, when no picture can be
// made. Never throws.
std::optional<vips::VImage> picture_in_memory(unsigned char*& pixels, std::size_t size, int width, int height,
                                              int bands);

// The pixels of a picture held in memory as 8-bit samples, its rows one after
// the other, for reading them in place; null for a picture that is computed
// on demand (reading it would run the image library's pipeline) or that has
// other samples.
const unsigned char* resident_pixels(const vips::VImage& picture);

// Decodes a still picture once, recognised by its content and within the
// pixel limit, reduced to between one and two times kReducedShorterSide on its
// shorter side (on load where the format allows, by averaging blocks of
// pixels otherwise; a long thin strip further, to 8192 pixels on its longer
// side), and holds it in memory for the hashes and the thumbnail to share.
// Alpha is kept and no orientation applied. None without the image library,
// or when the file is no such picture or cannot be decoded.
std::optional<vips::VImage> decode_still_picture(const std::filesystem::path& path, const Capabilities& capabilities);

}  // namespace quill
