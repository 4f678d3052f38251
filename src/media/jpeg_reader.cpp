#include "media/jpeg_reader.h"

#include <glib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// libjpeg's header expects size_t and FILE to be declared before it.
#include <jpeglib.h>

#include "core/analysis.h"
#include "media/picture.h"

namespace quill {

namespace {

// Large enough that the entropy decoder almost never runs short of bytes in
// the middle of a row of blocks, where it leaves its fast path.
constexpr std::size_t kReadBlockSize = std::size_t{1} << 20;

// Everything a decode owns. It lives on the heap and is reached through
// libjpeg's client_data, so that nothing needing destruction is skipped when
// libjpeg gives up by a long jump.
struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    std::jmp_buf failed{};
    std::FILE* file = nullptr;
    bool created = false;
    std::vector<JOCTET> block;
    std::vector<JSAMPLE> row;
    unsigned char* pixels = nullptr;  // g_malloc'd, until the picture takes it

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&info);
        if (file != nullptr) std::fclose(file);
        g_free(pixels);
    }
};

Decoder& decoder_of(j_common_ptr info) { return *static_cast<Decoder*>(info->client_data); }

Decoder& decoder_of(j_decompress_ptr info) { return *static_cast<Decoder*>(info->client_data); }

[[noreturn]] void give_up(j_common_ptr info) { std::longjmp(decoder_of(info).failed, 1); }

// A warning means damaged data, which the image library's loader judges in
// its own way; the decode ends as on an error.
void on_message(j_common_ptr info, int level) {
    if (level < 0) give_up(info);
}

void no_output(j_common_ptr) {}

void start_source(j_decompress_ptr) {}

void end_source(j_decompress_ptr) {}

boolean fill_source(j_decompress_ptr info) {
    Decoder& decoder = decoder_of(info);
    const std::size_t count = std::fread(decoder.block.data(), 1, decoder.block.size(), decoder.file);
    // Running out of bytes before the decode is done means a truncated file.
    if (count == 0) give_up(reinterpret_cast<j_common_ptr>(info));
    decoder.source.next_input_byte = decoder.block.data();
    decoder.source.bytes_in_buffer = count;
    return TRUE;
}

void skip_source(j_decompress_ptr info, long count) {
    jpeg_source_mgr& source = decoder_of(info).source;
    if (count <= 0) return;
    auto remaining = static_cast<std::size_t>(count);
    while (remaining > source.bytes_in_buffer) {
        remaining -= source.bytes_in_buffer;
        fill_source(info);
    }
    source.next_input_byte += remaining;
    source.bytes_in_buffer -= remaining;
}

}  // namespace

std::optional<vips::VImage> read_reduced_jpeg(const std::filesystem::path& path, int shrink) {
    if (shrink != 1 && shrink != 2 && shrink != 4 && shrink != 8) return std::nullopt;
    std::unique_ptr<Decoder> owner;
    if (!run_guarded([&] {
            owner = std::make_unique<Decoder>();
            owner->block.resize(kReadBlockSize);
        })) {
        return std::nullopt;
    }
    Decoder* const decoder = owner.get();
    decoder->file = std::fopen(path.c_str(), "rb");
    if (decoder->file == nullptr) return std::nullopt;

    jpeg_decompress_struct& info = decoder->info;
    info.err = jpeg_std_error(&decoder->errors);
    decoder->errors.error_exit = give_up;
    decoder->errors.emit_message = on_message;
    decoder->errors.output_message = no_output;
    info.client_data = decoder;
    // From here on libjpeg may jump back to this point; only the decoder,
    // made before it, owns anything.
    if (setjmp(decoder->failed) != 0) return std::nullopt;
    decoder->created = true;
    jpeg_create_decompress(&info);
    decoder->source.init_source = start_source;
    decoder->source.fill_input_buffer = fill_source;
    decoder->source.skip_input_data = skip_source;
    decoder->source.resync_to_restart = jpeg_resync_to_restart;
    decoder->source.term_source = end_source;
    info.src = &decoder->source;

    jpeg_read_header(&info, TRUE);
    const bool grey = info.out_color_space == JCS_GRAYSCALE && info.num_components == 1;
    const bool colour = info.out_color_space == JCS_RGB && info.num_components == 3;
    if (!grey && !colour) return std::nullopt;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(shrink);
    jpeg_start_decompress(&info);

    // libjpeg rounds a scaled size up; the image library's loader keeps the
    // rounded-down size and drops the partial last row and column.
    const JDIMENSION width = info.image_width / static_cast<JDIMENSION>(shrink);
    const JDIMENSION height = info.image_height / static_cast<JDIMENSION>(shrink);
    const int bands = info.output_components;
    if (width == 0 || height == 0 || width > info.output_width || height > info.output_height) return std::nullopt;
    if (static_cast<std::int64_t>(width) * height > kMaxReducedJpegPixels) return std::nullopt;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * bands;
    const std::size_t size = row_bytes * height;
    if (!run_guarded([&] { decoder->row.resize(static_cast<std::size_t>(info.output_width) * bands); })) {
        return std::nullopt;
    }
    decoder->pixels = static_cast<unsigned char*>(g_try_malloc(size));
    if (decoder->pixels == nullptr) return std::nullopt;
    for (JDIMENSION y = 0; y < height; ++y) {
        JSAMPROW rows[1] = {decoder->row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) return std::nullopt;
        std::memcpy(decoder->pixels + row_bytes * y, decoder->row.data(), row_bytes);
    }

    // The picture takes the pixels over and outlives the decoder.
    return picture_in_memory(decoder->pixels, size, static_cast<int>(width), static_cast<int>(height), bands);
}

}  // namespace quill
