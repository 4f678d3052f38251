// The thumbnail of a still picture, made from the picture ingest decoded once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/analysis.h"
#include "ingest/thumbnail.h"
#include "media/picture.h"

namespace quill {

namespace {

constexpr int kThumbnailSide = 200;
constexpr int kThumbnailQuality = 80;

enum class Made { written, none, not_here };

// Writes `bytes` as the whole content of `path`, creating it if need be. An
// existing file (the empty draft a worker is handed) is overwritten and cut
// to length rather than opened truncated: ext4 flushes a file truncated to
// nothing and written again as soon as it is closed.
bool write_whole_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) written = false;
        else done += static_cast<std::size_t>(count);
    }
    struct stat status {};
    if (written && ::fstat(descriptor, &status) == 0 && status.st_size > static_cast<off_t>(bytes.size())) {
        written = ::ftruncate(descriptor, static_cast<off_t>(bytes.size())) == 0;
    }
    return ::close(descriptor) == 0 && written;
}

// A picture held in memory as 8-bit greyscale or colour is reduced and
// encoded without the image library's pipeline, whose thread hand-offs cost
// more than the whole thumbnail of a small picture. The rules are the same:
// fitted within the square, never enlarged, alpha dropped, and no thumbnail
// for greyscale with transparency, which JPEG cannot hold.
Made write_resident_thumbnail(const vips::VImage& picture, const std::filesystem::path& output) {
    const unsigned char* pixels = resident_pixels(picture);
    const int bands = picture.bands();
    const bool grey = picture.interpretation() == VIPS_INTERPRETATION_B_W && bands <= 2;
    const bool colour = picture.interpretation() == VIPS_INTERPRETATION_sRGB && (bands == 3 || bands == 4);
    if (pixels == nullptr || !(grey || colour)) return Made::not_here;
    if (bands == 2) return Made::none;
    const cv::Mat view(picture.height(), picture.width(), CV_8UC(bands), const_cast<unsigned char*>(pixels));
    cv::Mat ordered;  // OpenCV's encoder takes colour as BGR
    if (bands == 3)
        cv::cvtColor(view, ordered, cv::COLOR_RGB2BGR);
    else if (bands == 4)
        cv::cvtColor(view, ordered, cv::COLOR_RGBA2BGR);
    else
        ordered = view;
    const double shrink =
        std::max(1.0, static_cast<double>(std::max(picture.width(), picture.height())) / kThumbnailSide);
    cv::Mat fitted = ordered;
    if (shrink > 1.0) {
        const cv::Size size(std::max(1, static_cast<int>(std::lround(picture.width() / shrink))),
                            std::max(1, static_cast<int>(std::lround(picture.height() / shrink))));
        cv::resize(ordered, fitted, size, 0, 0, cv::INTER_AREA);
    }
    std::vector<unsigned char> encoded;
    if (!cv::imencode(".jpg", fitted, encoded, {cv::IMWRITE_JPEG_QUALITY, kThumbnailQuality}))
        throw std::runtime_error("The thumbnail cannot be encoded.");
    if (!write_whole_file(output, encoded)) throw std::runtime_error("The thumbnail cannot be written.");
    return Made::written;
}

}  // namespace

bool write_image_thumbnail(const vips::VImage& picture, const std::filesystem::path& output) {
    bool written = false;
    const bool finished = run_guarded([&] {
        switch (write_resident_thumbnail(picture, output)) {
            case Made::written:
                written = true;
                return;
            case Made::none:
                return;
            case Made::not_here:
                break;
        }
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
