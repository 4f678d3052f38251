#include "media/png_reader.h"

#include <glib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/analysis.h"
#include "media/picture.h"

namespace quill {

namespace {

constexpr std::size_t kReadBufferBytes = 64 * 1024;

// Everything a decode owns. It lives on the heap and is reached through
// libpng's error pointer, so that nothing needing destruction is skipped when
// libpng gives up by a long jump.
struct Decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::jmp_buf failed{};
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> read_buffer;  // the file's, freed after it is closed
    unsigned char* pixels = nullptr;  // g_malloc'd, until the picture takes it
    std::vector<png_bytep> rows;

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (file != nullptr) std::fclose(file);
        g_free(pixels);
    }
};

[[noreturn]] void give_up(png_structp png, png_const_charp) {
    std::longjmp(static_cast<Decoder*>(png_get_error_ptr(png))->failed, 1);
}

// A warning means damaged or doubtful data, which the image library's loader
// judges in its own way; the decode ends as on an error.
void on_warning(png_structp png, png_const_charp message) { give_up(png, message); }

// Opens the file and reads it up to its first image data. Null when the file
// cannot be opened, libpng cannot start, or it gives up or warns on the way;
// otherwise the decoder, whose jump buffer must be set again by the caller
// before libpng is called once more.
std::unique_ptr<Decoder> read_info(const std::filesystem::path& path) {
    std::unique_ptr<Decoder> owner;
    if (!run_guarded([&] { owner = std::make_unique<Decoder>(); })) return nullptr;
    Decoder* const decoder = owner.get();
    decoder->file = std::fopen(path.c_str(), "rb");
    if (decoder->file == nullptr) return nullptr;
    // One read takes in a small file whole instead of 4 KiB at a time.
    if (run_guarded([&] { decoder->read_buffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes); })) {
        std::setvbuf(decoder->file, decoder->read_buffer.get(), _IOFBF, kReadBufferBytes);
    }
    decoder->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decoder, give_up, on_warning);
    if (decoder->png == nullptr) return nullptr;
    decoder->info = png_create_info_struct(decoder->png);
    if (decoder->info == nullptr) return nullptr;
    // From here on libpng may jump back to this point; only the decoder,
    // made before it, owns anything.
    if (setjmp(decoder->failed) != 0) return nullptr;
    png_init_io(decoder->png, decoder->file);
    png_read_info(decoder->png, decoder->info);
    return owner;
}

}  // namespace

std::optional<std::pair<int, int>> read_png_size(const std::filesystem::path& path) {
    const std::unique_ptr<Decoder> decoder = read_info(path);
    if (!decoder) return std::nullopt;
    // libpng has refused a header whose width or height is 0 or past 2^31 - 1.
    return std::pair<int, int>(static_cast<int>(png_get_image_width(decoder->png, decoder->info)),
                               static_cast<int>(png_get_image_height(decoder->png, decoder->info)));
}

std::optional<vips::VImage> read_small_png(const std::filesystem::path& path, std::int64_t max_pixels) {
    const std::unique_ptr<Decoder> owner = read_info(path);
    if (!owner) return std::nullopt;
    Decoder* const decoder = owner.get();
    png_structp png = decoder->png;
    png_infop info = decoder->info;
    if (setjmp(decoder->failed) != 0) return std::nullopt;
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colour_type = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) > 8) return std::nullopt;
    if (width == 0 || height == 0 || static_cast<std::int64_t>(width) * height > max_pixels) return std::nullopt;

    // The expansions of the image library's loader, and nothing more: no
    // gamma or colour conversion.
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int bands = png_get_channels(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    if (png_get_bit_depth(png, info) != 8 || bands < 1 || bands > 4 ||
        row_bytes != static_cast<std::size_t>(width) * static_cast<std::size_t>(bands)) {
        return std::nullopt;
    }
    const std::size_t size = row_bytes * height;
    decoder->pixels = static_cast<unsigned char*>(g_try_malloc(size));
    if (decoder->pixels == nullptr) return std::nullopt;
    if (!run_guarded([&] { decoder->rows.resize(height); })) return std::nullopt;
    for (png_uint_32 y = 0; y < height; ++y) decoder->rows[y] = decoder->pixels + row_bytes * y;
    png_read_image(png, decoder->rows.data());
    // The rest of the file is read too, so that damage after the pixels
    // refuses the file here as well.
    png_read_end(png, nullptr);

    // The picture takes the pixels over and outlives the decoder.
    return picture_in_memory(decoder->pixels, size, static_cast<int>(width), static_cast<int>(height), bands);
}

}  // namespace quill
