/*
 * Decodes a recognised still picture at full size into an 8-bit BGR matrix, with alpha dropped and
 * grey widened to three channels, or gives none on failure.
 */
#include "media/still_frame.h"

#include <glib.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "core/analysis.h"
#include "media/picture.h"

namespace quill {

bool is_still_picture(const std::filesystem::path& file_path) {
    bool still = false;
    run_guarded([&] { still = still_format_of_file(file_path) != StillFormat::none; });
    return still;
}

std::optional<cv::Mat> read_still_frame(const std::filesystem::path& file_path, const Capabilities& capabilities) {
    if (!capabilities.has_imaging) return std::nullopt;
    std::optional<cv::Mat> frame;
    run_guarded([&] {
        if (!init_imaging()) return;
        PictureHeader header;
        std::string error;
        if (!read_picture_header(file_path, &header, &error)) return;
        // A largest shrink of 1.0 keeps JPEG and WebP at full size too.
        const vips::VImage pixels = hashable_pixels(open_picture(file_path, header, 1.0));
        std::size_t size = 0;
        // The buffer is g_malloc'd, and this owner frees it even when a check below throws.
        std::unique_ptr<void, decltype(&g_free)> memory(pixels.write_to_memory(&size), &g_free);
        const int channels = pixels.bands();
        if (channels != 1 && channels != 3) throw std::runtime_error("The picture has an unsupported layout.");
        const cv::Mat view(pixels.height(), pixels.width(), channels == 1 ? CV_8UC1 : CV_8UC3, memory.get());
        // Rows are unpadded, so 100 x 50 RGB pixels must come to 15000 bytes.
        if (view.total() * view.elemSize() != size) throw std::runtime_error("The picture has an unexpected size.");
        cv::Mat bgr;
        // The view only borrows the buffer; the conversion allocates bgr's own pixels, which
        // outlive it.
        cv::cvtColor(view, bgr, channels == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_RGB2BGR);
        frame = bgr;
    });
    return frame;
}

}  // namespace quill
