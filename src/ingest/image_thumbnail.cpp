#include <algorithm>
#include <system_error>

#include "ingest/picture.h"
#include "ingest/thumbnail.h"

namespace quill {

namespace {

constexpr int kThumbnailSide = 200;
constexpr int kThumbnailQuality = 80;

}  // namespace

bool generate_image_thumbnail(const std::filesystem::path& file_path, const std::filesystem::path& output) {
    try {
        if (!init_imaging()) return false;
        PictureHeader header;
        std::string error;
        if (!read_picture_header(file_path, &header, &error)) return false;
        // Shrinking on load may go as far as the thumbnail's own scale, so a
        // large JPEG is decoded at an eighth of its size at most.
        const double largest_shrink = static_cast<double>(std::max(header.width, header.height)) / kThumbnailSide;
        return write_image_thumbnail(open_picture(file_path, header, largest_shrink, EmbeddedPreview::accept), output);
    } catch (...) {
        return false;
    }
}

bool write_image_thumbnail(const vips::VImage& picture, const std::filesystem::path& output) {
    try {
        vips::VImage thumbnail = picture.thumbnail_image(kThumbnailSide, vips::VImage::option()
                                                                             ->set("height", kThumbnailSide)
                                                                             ->set("size", VIPS_SIZE_DOWN)
                                                                             ->set("no_rotate", true));
        const bool greyscale = thumbnail.interpretation() == VIPS_INTERPRETATION_B_W ||
                               thumbnail.interpretation() == VIPS_INTERPRETATION_GREY16;
        // JPEG cannot hold greyscale with transparency; colour drops its alpha.
        if (greyscale && thumbnail.bands() == 2) return false;
        if (thumbnail.has_alpha()) {
            thumbnail = thumbnail.extract_band(0, vips::VImage::option()->set("n", thumbnail.bands() - 1));
        }
        try {
            thumbnail.jpegsave(output.string().c_str(),
                               vips::VImage::option()->set("Q", kThumbnailQuality)->set("strip", true));
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
            throw;
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quill
