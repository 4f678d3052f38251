#include "media/picture.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>

#include "core/analysis.h"
#include "media/jpeg_reader.h"
#include "media/png_reader.h"
#include "util/file_bytes.h"

namespace quill {

namespace {

// Damaged files make libvips warn on the console for every upload; the
// outcome is judged from the result instead.
void drop_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool start_libraries() {
    if (VIPS_INIT("quillhaven") != 0) return false;
    // Cached operations would keep decoded pictures in memory and could hand
    // back a stale picture for a file replaced under the same name.
    vips_cache_set_max(0);
    // Only the loaders chosen below by content ever run; this keeps the
    // general-purpose delegating loaders out of reach as well.
    vips_block_untrusted_set(TRUE);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), drop_message,
                      nullptr);
    // The XMP toolkit must be set up before several threads read metadata.
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
}

std::uint32_t little_u16(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

std::uint32_t little_u32(std::string_view bytes, std::size_t at) {
    return little_u16(bytes, at) | little_u16(bytes, at + 2) << 16;
}

bool starts_with(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

constexpr std::array<std::string_view, 12> kHeifBrands{"heic", "heix", "heim", "heis", "hevc", "hevx",
                                                       "hevm", "hevs", "mif1", "msf1", "avif", "avis"};

bool is_heif_brand(std::string_view brand) {
    for (std::string_view known : kHeifBrands) {
        if (brand == known) return true;
    }
    return false;
}

// An ISO base media file is a HEIF picture when its ftyp box names a HEIF
// brand, as major brand or among the compatible ones; videos in the same
// container name none.
bool is_heif(std::string_view bytes) {
    if (!starts_with(bytes, "ftyp", 4) || bytes.size() < 12) return false;
    const std::size_t box_size = static_cast<unsigned char>(bytes[0]) << 24 |
                                 static_cast<unsigned char>(bytes[1]) << 16 |
                                 static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]);
    if (is_heif_brand(bytes.substr(8, 4))) return true;
    for (std::size_t at = 16; at + 4 <= std::min(box_size, bytes.size()); at += 4) {
        if (is_heif_brand(bytes.substr(at, 4))) return true;
    }
    return false;
}

// PNGs up to this many pixels are decoded whole in memory by the direct
// reader; larger ones are streamed by the image library.
constexpr std::int64_t kDirectPngPixels = std::int64_t{1} << 22;

// The longer side that a reduced decode keeps at most, which bounds the
// memory a reduced picture takes whatever its shape.
constexpr int kReducedLongerSide = 8192;

bool within_limit(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxPicturePixels / height;
}

std::string too_large(std::int64_t width, std::int64_t height) {
    return "The picture measures " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the " + std::to_string(kMaxPicturePixels) + " pixels this program decodes.";
}

// libvips gives up on GIFs whose screen or frames are near 65535 x 65535 by
// aborting the whole process, so every frame is measured before libvips sees
// the file. Damaged block structure ends the walk; the decoder judges the rest.
bool gif_within_limit(const std::filesystem::path& path, std::string* error) {
    std::ifstream input(path, std::ios::binary);
    std::array<char, 13> head{};
    if (!input.read(head.data(), head.size())) {
        *error = "The GIF header is truncated.";
        return false;
    }
    const std::string_view header(head.data(), head.size());
    const std::int64_t screen_width = little_u16(header, 6);
    const std::int64_t screen_height = little_u16(header, 8);
    if (!within_limit(std::max<std::int64_t>(screen_width, 1), std::max<std::int64_t>(screen_height, 1))) {
        *error = too_large(screen_width, screen_height);
        return false;
    }
    const unsigned flags = static_cast<unsigned char>(header[10]);
    if (flags & 0x80) input.ignore(3 * (std::int64_t{2} << (flags & 0x07)));

    auto skip_sub_blocks = [&input] {
        for (int length = input.get(); length > 0; length = input.get()) input.ignore(length);
    };
    for (int introducer = input.get(); input && introducer != 0x3B; introducer = input.get()) {
        if (introducer == 0x21) {
            input.get();  // the extension's label
            skip_sub_blocks();
        } else if (introducer == 0x2C) {
            std::array<char, 9> descriptor{};
            if (!input.read(descriptor.data(), descriptor.size())) break;
            const std::string_view frame(descriptor.data(), descriptor.size());
            const std::int64_t right = std::int64_t{little_u16(frame, 0)} + little_u16(frame, 4);
            const std::int64_t bottom = std::int64_t{little_u16(frame, 2)} + little_u16(frame, 6);
            const std::int64_t width = std::max(screen_width, right);
            const std::int64_t height = std::max(screen_height, bottom);
            if (!within_limit(std::max<std::int64_t>(width, 1), std::max<std::int64_t>(height, 1))) {
                *error = too_large(width, height);
                return false;
            }
            const unsigned frame_flags = static_cast<unsigned char>(frame[8]);
            if (frame_flags & 0x80) input.ignore(3 * (std::int64_t{2} << (frame_flags & 0x07)));
            input.get();  // the LZW minimum code size
            skip_sub_blocks();
        } else {
            break;
        }
    }
    return true;
}

// libvips reads BMP only through a general-purpose delegate that stays
// blocked, so OpenCV's own decoder takes these; their size comes first.
bool read_bmp_size(std::string_view bytes, PictureHeader* header, std::string* error) {
    if (bytes.size() < 26) {
        *error = "The BMP header is truncated.";
        return false;
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (little_u32(bytes, 14) == 12) {
        width = little_u16(bytes, 18);
        height = little_u16(bytes, 20);
    } else {
        width = static_cast<std::int32_t>(little_u32(bytes, 18));
        height = static_cast<std::int32_t>(little_u32(bytes, 22));
    }
    width = width < 0 ? -width : width;
    height = height < 0 ? -height : height;
    if (width == 0 || height == 0) {
        *error = "The BMP header gives no picture size.";
        return false;
    }
    if (!within_limit(width, height)) {
        *error = too_large(width, height);
        return false;
    }
    header->width = static_cast<int>(width);
    header->height = static_cast<int>(height);
    return true;
}

vips::VOption* sequential() { return vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL); }

int power_of_two_shrink(double largest_shrink) {
    for (int shrink : {8, 4, 2}) {
        if (largest_shrink >= shrink) return shrink;
    }
    return 1;
}

vips::VImage load_bmp(const std::filesystem::path& path) {
    cv::Mat decoded = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    if (decoded.empty()) throw std::runtime_error("The BMP picture cannot be decoded.");
    if (decoded.depth() != CV_8U) throw std::runtime_error("The BMP picture has an unsupported sample depth.");
    if (decoded.channels() == 3)
        cv::cvtColor(decoded, decoded, cv::COLOR_BGR2RGB);
    else if (decoded.channels() == 4)
        cv::cvtColor(decoded, decoded, cv::COLOR_BGRA2RGBA);
    else if (decoded.channels() != 1)
        throw std::runtime_error("The BMP picture has an unsupported layout.");
    if (!decoded.isContinuous()) decoded = decoded.clone();
    vips::VImage wrapped =
        vips::VImage::new_from_memory(decoded.data, decoded.total() * decoded.elemSize(), decoded.cols, decoded.rows,
                                      decoded.channels(), VIPS_FORMAT_UCHAR);
    wrapped = wrapped.copy(vips::VImage::option()->set(
        "interpretation", decoded.channels() >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
    // The OpenCV buffer dies with this function; the picture keeps a copy.
    return wrapped.copy_memory();
}

}  // namespace

bool init_imaging() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = start_libraries(); });
    return started;
}

StillFormat still_format_of_bytes(std::string_view bytes) {
    if (starts_with(bytes, "\xFF\xD8\xFF")) return StillFormat::jpeg;
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return StillFormat::png;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return StillFormat::gif;
    if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)) ||
        starts_with(bytes, std::string_view("II+\0", 4)) || starts_with(bytes, std::string_view("MM\0+", 4))) {
        return StillFormat::tiff;
    }
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return StillFormat::webp;
    if (is_heif(bytes)) return StillFormat::heif;
    if (starts_with(bytes, "BM") && bytes.size() >= 18) {
        // "BM" alone starts too many texts; the header that follows must be a known bitmap header.
        switch (little_u32(bytes, 14)) {
            case 12:
            case 40:
            case 52:
            case 56:
            case 64:
            case 108:
            case 124:
                return StillFormat::bmp;
            default:
                break;
        }
    }
    return StillFormat::none;
}

StillFormat still_format_of_file(const std::filesystem::path& path) {
    return still_format_of_bytes(read_leading_bytes(path, 64));
}

namespace {

// read_picture_header with the file's leading bytes already read.
bool read_picture_header_after(const std::filesystem::path& path, const std::string& leading, PictureHeader* header,
                               std::string* error) {
    *header = PictureHeader{};
    const StillFormat format = still_format_of_bytes(leading);
    if (format == StillFormat::none) {
        *error = leading.empty() ? "The file is empty or cannot be read."
                                 : "The file is not a picture in a format "
                                   "this program reads (JPEG, PNG, GIF, BMP, "
                                   "TIFF, WebP, HEIF/HEIC).";
        return false;
    }
    if (format == StillFormat::bmp) {
        if (!read_bmp_size(leading, header, error)) return false;
        header->format = format;
        return true;
    }
    if (format == StillFormat::gif && !gif_within_limit(path, error)) return false;
    // An undamaged PNG's header is read here without the loader's start-up.
    std::optional<std::pair<int, int>> size;
    if (format == StillFormat::png) size = read_png_size(path);
    if (!size) {
        try {
            // The loaders are lazy: opening a picture reads its header only.
            PictureHeader probe;
            probe.format = format;
            const vips::VImage picture = open_picture(path, probe, 1.0);
            size.emplace(picture.width(), picture.height());
        } catch (const std::exception& failure) {
            *error = failure_sentence("The picture's header cannot be read", failure.what());
            return false;
        }
    }
    const auto [width, height] = *size;
    if (!within_limit(width, height)) {
        *error = too_large(width, height);
        return false;
    }
    header->format = format;
    header->width = width;
    header->height = height;
    return true;
}

}  // namespace

bool read_picture_header(const std::filesystem::path& path, PictureHeader* header, std::string* error) {
    return read_picture_header_after(path, read_leading_bytes(path, 64), header, error);
}

vips::VImage open_picture(const std::filesystem::path& path, const PictureHeader& header, double largest_shrink) {
    const std::string name = path.string();
    const int shrink = power_of_two_shrink(largest_shrink);
    switch (header.format) {
        case StillFormat::jpeg:
            return vips::VImage::jpegload(name.c_str(), sequential()->set("shrink", shrink));
        case StillFormat::webp:
            return vips::VImage::webpload(name.c_str(), sequential()->set("scale", 1.0 / shrink));
        case StillFormat::png:
            return vips::VImage::pngload(name.c_str(), sequential());
        case StillFormat::gif:
            return vips::VImage::gifload(name.c_str(), sequential());
        case StillFormat::tiff:
            return vips::VImage::tiffload(name.c_str(), sequential());
        case StillFormat::heif:
            return vips::VImage::heifload(name.c_str(), sequential());
        case StillFormat::bmp:
            return load_bmp(path);
        case StillFormat::none:
            break;
    }
    throw std::runtime_error("The file is not a picture in a format this program reads.");
}

vips::VImage hashable_pixels(const vips::VImage& picture) {
    vips::VImage pixels = picture;
    if (pixels.has_alpha()) pixels = pixels.extract_band(0, vips::VImage::option()->set("n", pixels.bands() - 1));
    switch (pixels.interpretation()) {
        case VIPS_INTERPRETATION_B_W:
        case VIPS_INTERPRETATION_GREY16:
            pixels = pixels.colourspace(VIPS_INTERPRETATION_B_W);
            break;
        case VIPS_INTERPRETATION_MULTIBAND:
        case VIPS_INTERPRETATION_HISTOGRAM:
        case VIPS_INTERPRETATION_FOURIER:
        case VIPS_INTERPRETATION_MATRIX:
            break;
        default:
            pixels = pixels.colourspace(VIPS_INTERPRETATION_sRGB);
            break;
    }
    if (pixels.bands() == 2)
        pixels = pixels.extract_band(0);
    else if (pixels.bands() > 3)
        pixels = pixels.extract_band(0, vips::VImage::option()->set("n", 3));
    if (pixels.format() != VIPS_FORMAT_UCHAR) pixels = pixels.cast(VIPS_FORMAT_UCHAR);
    return pixels;
}

std::optional<vips::VImage> picture_in_memory(unsigned char*& pixels, std::size_t size, int width, int height,
                                              int bands) {
    VipsImage* image = vips_image_new_from_memory(pixels, size, width, height, bands, VIPS_FORMAT_UCHAR);
    if (image == nullptr) return std::nullopt;
    // From here the picture frees the pixels when it goes.
    g_signal_connect(image, "postclose", G_CALLBACK(+[](VipsImage*, void* owned) { g_free(owned); }), pixels);
    pixels = nullptr;
    // The picture was made here and is not shared yet, so its interpretation
    // is set in place: a copy to set it would no longer be held in memory.
    image->Type = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    return vips::VImage(image);
}

const unsigned char* resident_pixels(const vips::VImage& picture) {
    const VipsImage* image = picture.get_image();
    const bool in_memory = image->dtype == VIPS_IMAGE_SETBUF || image->dtype == VIPS_IMAGE_SETBUF_FOREIGN;
    if (!in_memory || picture.format() != VIPS_FORMAT_UCHAR) return nullptr;
    return static_cast<const unsigned char*>(VIPS_IMAGE_ADDR(image, 0, 0));
}

std::optional<vips::VImage> decode_still_picture(const std::filesystem::path& path, const Capabilities& capabilities) {
    if (!capabilities.has_imaging) return std::nullopt;
    std::optional<vips::VImage> decoded;
    run_guarded([&] {
        if (!init_imaging()) return;
        // The leading bytes are read once, for the direct reader's choice and the header.
        const std::string leading = read_leading_bytes(path, 64);
        std::optional<vips::VImage> picture;
        if (still_format_of_bytes(leading) == StillFormat::png) picture = read_small_png(path, kDirectPngPixels);
        if (!picture) {
            PictureHeader header;
            std::string error;
            if (!read_picture_header_after(path, leading, &header, &error)) return;
            const double largest_shrink =
                static_cast<double>(std::min(header.width, header.height)) / kReducedShorterSide;
            if (header.format == StillFormat::jpeg) picture = read_reduced_jpeg(path, power_of_two_shrink(largest_shrink));
            if (!picture) picture = open_picture(path, header, largest_shrink);
        }
        // Formats without a reduced decode are averaged down on the fly, so
        // that a large PNG or TIFF never sits in memory at full size; a long
        // thin strip is reduced until its longer side is bounded as well.
        const int factor = std::max(std::min(picture->width(), picture->height()) / kReducedShorterSide,
                                    (std::max(picture->width(), picture->height()) - 1) / kReducedLongerSide + 1);
        if (factor >= 2) {
            picture = picture->shrink(factor, factor);
        } else if (resident_pixels(*picture) != nullptr) {
            // Decoded into memory of its own already, and nothing else.
            decoded = std::move(picture);
            return;
        }
        // Only the pixels are kept: some loaders attach metadata (the HEIF
        // loader's ICC profile) that points into memory freed with the loader,
        // which a copy of the picture would outlive.
        std::size_t size = 0;
        void* pixels = picture->write_to_memory(&size);
        decoded = vips::VImage::new_from_memory_steal(pixels, size, picture->width(), picture->height(),
                                                      picture->bands(), picture->format())
                      .copy(vips::VImage::option()->set("interpretation", picture->interpretation()));
    });
    return decoded;
}

}  // namespace quill
