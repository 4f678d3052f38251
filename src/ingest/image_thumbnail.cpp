// The thumbnail of a still picture, made from the picture ingest decoded once.
#include <system_error>

#include "core/analysis.h"
#include "ingest/thumbnail.h"

namespace quill {

namespace {

constexpr int kThumbnailSide = 200;
constexpr int kThumbnailQuality = 80;

}  // namespace

bool write_image_thumbnail(const vips::VImage& picture, const std::filesystem::path& output) {
    bool written = false;
    const bool finished = run_guarded([&] {
        vips::VImage thumbnail = picture.thumbnail_image(
            kThumbnailSide,
            vips::VImage::option()->set("height", kThumbnailSide)->set("size", VIPS_SIZE_DOWN)->set("no_rotate", true));
        const bool greyscale = thumbnail.interpretation() == VIPS_INTERPRETATION_B_W ||
                               thumbnail.interpretation() == VIPS_INTERPRETATION_GREY16;
        // JPEG cannot hold greyscale with transparency; colour drops its alpha.
        if (greyscale && thumbnail.bands() == 2) return;
        if (thumbnail.has_alpha()) {
            thumbnail = thumbnail.extract_band(0, vips::VImage::option()->set("n", thumbnail.bands() - 1));
        }
        thumbnail.jpegsave(output.string().c_str(),
                           vips::VImage::option()->set("Q", kThumbnailQuality)->set("strip", true));
        written = true;
    });
    if (!finished) {
        // Half a JPEG is no thumbnail; the thumbnail route must not serve it.
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
    }
    return written;
}

}  // namespace quill
