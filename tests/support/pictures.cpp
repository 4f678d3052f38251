/*
 * Makes pictures with known pixels and metadata, in memory or on disk, and compares decoded
 * pictures with expected ones. OpenCV pixels are BGR throughout and are swapped to RGB where they
 * pass to libvips or libheif. EXIF entries go either into an existing file or into a byte string
 * that can be embedded in a new HEIF file. The finished HEIF bytes can then be taken apart and
 * rewritten box by box, with the big-endian number helpers doing both the reading and the writing.
 */
#include "support/pictures.h"

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "media/picture.h"

namespace quill::testing {

vips::VImage vips_picture_of(const cv::Mat& bgr) {
    cv::Mat rgb;
    // The converted matrix is newly allocated without row padding, so total() * elemSize() is its
    // exact byte count, as new_from_memory needs.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // Copied by rendering: copy_memory alone would keep pointing at the buffer.
    return vips::VImage::new_from_memory(rgb.data, rgb.total() * rgb.elemSize(), rgb.cols, rgb.rows, 3,
                                         VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

std::string rendered_pixels(const vips::VImage& picture) {
    std::size_t size = 0;
    void* memory = picture.write_to_memory(&size);
    // The explicit size keeps zero bytes in the string. The buffer came from write_to_memory and
    // belongs to the caller, so it is released once copied.
    std::string pixels(static_cast<const char*>(memory), size);
    g_free(memory);
    return pixels;
}

// A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the image
// libraries.
void DecoderTest::SetUp() { ASSERT_TRUE(init_imaging()); }

::testing::AssertionResult same_picture(const vips::VImage& decoded, const vips::VImage& expected) {
    const auto shape = [](const vips::VImage& picture) {
        return std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + ", " +
               std::to_string(picture.bands()) + " bands, format " + std::to_string(picture.format()) +
               ", interpretation " + std::to_string(picture.interpretation());
    };
    // Shapes are compared before pixels because equal bytes do not prove equal pictures: 2x3 and
    // 3x2 pictures hold the same number of samples. The format test also refuses two pictures that
    // agree with each other but are not 8-bit.
    if (decoded.format() != VIPS_FORMAT_UCHAR || shape(decoded) != shape(expected)) {
        return ::testing::AssertionFailure() << "decoded " << shape(decoded) << ", expected " << shape(expected);
    }
    if (rendered_pixels(decoded) != rendered_pixels(expected)) return ::testing::AssertionFailure() << "pixels differ";
    return ::testing::AssertionSuccess();
}

// Stretches a grid of 8 by 6 random colours to the full size for smooth areas, then adds blurred
// noise. Both fills draw from one generator, so changing their order or number changes the picture
// a seed gives.
cv::Mat photo_like(int width, int height, unsigned seed) {
    cv::RNG random(seed);
    cv::Mat coarse(6, 8, CV_8UC3);
    random.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat picture;
    cv::resize(coarse, picture, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat detail(height, width, CV_8UC3);
    // The matrix is unsigned, so negative noise is stored as 0 and the detail can only brighten
    // the picture; the later add stops at 255.
    random.fill(detail, cv::RNG::NORMAL, 0, 12);
    cv::GaussianBlur(detail, detail, cv::Size(3, 3), 0);
    cv::add(picture, detail, picture, cv::noArray(), CV_8UC3);
    return picture;
}

void write_picture(const std::filesystem::path& path, const cv::Mat& pixels, int jpeg_quality) {
    if (!cv::imwrite(path.string(), pixels, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality})) {
        throw std::runtime_error("Cannot write " + path.string());
    }
}

void write_exif(const std::filesystem::path& path, const std::vector<ExifEntry>& entries) {
    init_imaging();
    auto image = Exiv2::ImageFactory::open(path.string());
    // Reading first keeps the file's other metadata, such as XMP, which writeMetadata would
    // otherwise drop. The EXIF itself starts from an empty set, so old entries do not survive.
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const ExifEntry& entry : entries) {
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(entry.type);
        if (value->read(entry.text) != 0) throw std::runtime_error("Bad EXIF value " + entry.text);
        // Exiv2 stores its own copy of the value, so the pointer still owns and frees this one.
        exif.add(Exiv2::ExifKey(entry.key), value.get());
    }
    image->setExifData(exif);
    image->writeMetadata();
}

namespace {

// Turns a libheif error result into an exception; the owners in heif_with_exif then release what
// was already made.
void check(const heif_error& error) {
    if (error.code != heif_error_Ok) throw std::runtime_error(std::string("libheif: ") + error.message);
}

// Output callback for heif_context_write; userdata is the string given to that call and must
// outlive it.
heif_error append_bytes(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// Reads a big-endian number: the bytes 00 00 01 2C give 300. A size of 0 gives 0, which the item
// location parser relies on for fields that are absent.
std::uint64_t read_number(const std::string& bytes, std::size_t at, std::size_t size) {
    if (at + size > bytes.size()) throw std::runtime_error("The HEIF box is cut short.");
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < size; ++i) number = number << 8 | static_cast<unsigned char>(bytes[at + i]);
    return number;
}

// Appends the number with its highest byte first, so 300 in four bytes becomes 00 00 01 2C. Bits
// beyond `size` bytes are dropped.
void write_number(std::string& bytes, std::uint64_t number, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) bytes += static_cast<char>((number >> (8 * i)) & 0xFF);
}

// `start` is the offset of the box's own size field, and `size` includes the eight header bytes.
struct Box {
    std::size_t start = 0;
    std::size_t size = 0;
};

// The first box of this type among the boxes from `start` to `end`; plain
// 32-bit sizes only, as libheif writes small files.
Box find_box(const std::string& bytes, std::size_t start, std::size_t end, const char* type) {
    for (std::size_t at = start; at + 8 <= end;) {
        const std::size_t size = read_number(bytes, at, 4);
        // A size below 8 cannot even cover the header, and 0 would keep the loop at the same
        // place. A box that runs past `end` stops the search too.
        if (size < 8 || at + size > end) break;
        if (bytes.compare(at + 4, 4, type) == 0) return Box{at, size};
        at += size;
    }
    throw std::runtime_error(std::string("The HEIF file has no ") + type + " box.");
}

}  // namespace

std::string exif_block(const std::vector<ExifEntry>& entries) {
    Exiv2::ExifData exif;
    for (const ExifEntry& entry : entries) {
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(entry.type);
        if (value->read(entry.text) != 0) throw std::runtime_error("Bad EXIF value " + entry.text);
        exif.add(Exiv2::ExifKey(entry.key), value.get());
    }
    Exiv2::Blob blob;
    // Encodes to memory instead of to a file; big-endian order makes the TIFF structure start with
    // "MM".
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return std::string(blob.begin(), blob.end());
}

std::string heif_with_exif(const cv::Mat& pixels, const std::string& exif) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    heif_image* raw_image = nullptr;
    check(heif_image_create(pixels.cols, pixels.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw_image));
    // Each raw pointer from libheif gets an owner as soon as its call has succeeded, so a later
    // check that throws leaks nothing.
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, pixels.cols, pixels.rows, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    cv::Mat rgb;
    cv::cvtColor(pixels, rgb, cv::COLOR_BGR2RGB);
    // Rows are copied one at a time because libheif may pad them: stride can be larger than three
    // bytes per pixel times the width.
    for (int row = 0; row < rgb.rows; ++row) std::memcpy(plane + row * stride, rgb.ptr(row), rgb.cols * 3);

    heif_encoder* raw_encoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw_encoder));
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(raw_encoder, heif_encoder_release);
    // The encoding is lossy, so decoded pixels will not equal the input exactly.
    check(heif_encoder_set_lossy_quality(encoder.get(), 50));
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &raw_handle));
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                    heif_image_handle_release);
    // The EXIF item is attached to the encoded image's handle, so this has to come after encoding
    // and before the context is written.
    if (!exif.empty()) {
        check(heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(), static_cast<int>(exif.size())));
    }

    std::string bytes;
    heif_writer writer{1, append_bytes};
    check(heif_context_write(context.get(), &writer, &bytes));
    return bytes;
}

std::string with_zero_base_offset_fields(const std::string& heif) {
    const Box meta = find_box(heif, 0, heif.size(), "meta");
    // The meta box is a full box: its children follow version and flags.
    const Box iloc = find_box(heif, meta.start + 12, meta.start + meta.size, "iloc");
    // Offsets within the box: 8 is the version, 9 to 11 the flags, 12 and 13 hold four field
    // widths of four bits each, and the item count starts at 14. A byte of 0x44 at 12 means
    // four-byte offsets and four-byte lengths.
    const std::size_t version = static_cast<unsigned char>(heif[iloc.start + 8]);
    const std::size_t offset_size = static_cast<unsigned char>(heif[iloc.start + 12]) >> 4;
    const std::size_t length_size = static_cast<unsigned char>(heif[iloc.start + 12]) & 0x0F;
    const std::size_t base_offset_size = static_cast<unsigned char>(heif[iloc.start + 13]) >> 4;
    // Version 0 has no extent index, and item ids and the item count grow from two to four bytes
    // in version 2.
    const std::size_t index_size = version >= 1 ? static_cast<unsigned char>(heif[iloc.start + 13]) & 0x0F : 0;
    const std::size_t id_size = version < 2 ? 2 : 4;
    std::size_t at = iloc.start + 14;
    const std::uint64_t item_count = read_number(heif, at, id_size);
    at += id_size;

    struct Item {
        std::uint64_t id;
        std::uint64_t data_reference;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // file offset, length
    };
    std::vector<Item> items;
    for (std::uint64_t i = 0; i < item_count; ++i) {
        Item item;
        item.id = read_number(heif, at, id_size);
        at += id_size;
        if (version >= 1) {
            // The low four bits are the construction method; 0 means the extents are offsets into
            // the file, the only kind that can be moved by adding a shift.
            if ((read_number(heif, at, 2) & 0x0F) != 0) throw std::runtime_error("Only items in the file are moved.");
            at += 2;
        }
        item.data_reference = read_number(heif, at, 2);
        const std::uint64_t base = read_number(heif, at + 2, base_offset_size);
        at += 2 + base_offset_size;
        const std::uint64_t extent_count = read_number(heif, at, 2);
        at += 2;
        for (std::uint64_t e = 0; e < extent_count; ++e) {
            at += index_size;
            const std::uint64_t offset = read_number(heif, at, offset_size);
            const std::uint64_t length = read_number(heif, at + offset_size, length_size);
            at += offset_size + length_size;
            // The base is folded into each extent, so base 1000 and offset 24 become 1024 and the
            // new base can be 0.
            item.extents.emplace_back(base + offset, length);
        }
        items.push_back(std::move(item));
    }

    // The fixed 16 bytes are header 8, version and flags 4, widths 2 and count 2. An item takes 10
    // (id 2, data reference 2, base 4, extent count 2) and an extent 8, so two items of one extent
    // each give 16 + 2 * 18 = 52.
    std::size_t new_size = 16;
    for (const Item& item : items) new_size += 10 + 8 * item.extents.size();
    // Everything after the item location box moves by the change of its size.
    const std::int64_t shift = static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(iloc.size);
    std::string rewritten;
    write_number(rewritten, new_size, 4);
    rewritten += "iloc";
    write_number(rewritten, 0, 4);         // version 0, no flags
    rewritten += static_cast<char>(0x44);  // four-byte offsets and lengths
    rewritten += static_cast<char>(0x40);  // four-byte base offsets
    write_number(rewritten, items.size(), 2);
    for (const Item& item : items) {
        write_number(rewritten, item.id, 2);
        write_number(rewritten, item.data_reference, 2);
        write_number(rewritten, 0, 4);
        write_number(rewritten, item.extents.size(), 2);
        for (const auto& [offset, length] : item.extents) {
            // The shift holds only for data behind this box. With a box growing from 44 to 52
            // bytes, an extent at 500 is written as 508; a negative shift works as well, through
            // unsigned wraparound.
            if (offset < iloc.start + iloc.size) throw std::runtime_error("Only data after the boxes is moved.");
            write_number(rewritten, offset + shift, 4);
            write_number(rewritten, length, 4);
        }
    }

    std::string result = heif.substr(0, iloc.start) + rewritten + heif.substr(iloc.start + iloc.size);
    // The meta box contains the rewritten box, so its size changes by the same shift. The field
    // stays four bytes wide, so this replacement moves nothing.
    std::string meta_size;
    write_number(meta_size, meta.size + shift, 4);
    result.replace(meta.start, 4, meta_size);
    return result;
}

// A file that cannot be opened gives an empty string, not an error.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << input.rdbuf();
    return bytes.str();
}

}  // namespace quill::testing
