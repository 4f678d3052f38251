/*
 * Reads the EXIF data of a still picture and turns it into typed values, JSON or readable text.
 * Both readers open the picture through open_exif; read_exif_map keeps typed values, while
 * read_exif_readings asks Exiv2 for words. decode_exif_map takes the typed map, keeps what JSON
 * can hold and renders the rest. The rendering functions call one another for nested values and
 * pass the tag along, because the same bytes or fraction read differently under different tags.
 * GIF and BMP give empty results, and a picture that cannot be read throws.
 */
#include "ingest/exif_map.h"

#include <libheif/heif.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ingest/exif_tags.h"
#include "util/file_bytes.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr std::uint16_t kExposureTimeTag = 0x829A;
constexpr std::uint16_t kFirstWindowsTextTag = 0x9C9B;  // XPTitle to XPSubject hold UTF-16 text
constexpr std::uint16_t kLastWindowsTextTag = 0x9C9F;
// Binary data longer than this is shown by its beginning and its length.
constexpr std::size_t kLongestHexShown = 64;
// Up to this many bytes, binary data reads best as its byte values.
constexpr std::size_t kLongestByteList = 8;
// A reading longer than this is a dump of data, not a reading.
constexpr std::size_t kLongestReading = 300;

// Checks the structure of the text: the lead byte gives the length, and each byte after it must
// have 10 as its top bits. Lead bytes 0xC0 and 0xC1 are refused because they could only encode
// ASCII in two bytes, and those above 0xF4 because they lie beyond the last code point. Empty text
// is valid.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80)
            length = 1;
        else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2)
            length = 2;
        else if ((lead & 0xF0) == 0xE0)
            length = 3;
        else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;
        // A character cut off at the end makes the text invalid, and the test keeps the loop below
        // inside the view.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Splits the code point into groups of six bits behind a lead byte that tells the length. U+00E9
// gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9; U+1F600 takes the last branch and gives F0 9F
// 98 80.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// EXIF ASCII is often written in a legacy 8-bit code page; text that is not
// UTF-8 is read as Latin-1 so that every byte stays visible.
std::string as_utf8(std::string_view bytes) {
    // The bytes 63 61 66 E9 fail here, since E9 announces three bytes and only one is left. Each
    // byte is then taken as a code point, and E9 becomes C3 A9.
    if (valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    for (char c : bytes) append_utf8(text, static_cast<unsigned char>(c));
    return text;
}

// Converts two bytes at a time to UTF-8; an odd last byte is dropped.
std::string from_utf16(std::string_view bytes, bool big_endian) {
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        std::uint32_t unit = big_endian ? (first << 8 | second) : (second << 8 | first);
        // A high surrogate is joined with the low one after it, and both are then skipped. For
        // D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const auto third = static_cast<unsigned char>(bytes[i + 2]);
            const auto fourth = static_cast<unsigned char>(bytes[i + 3]);
            const std::uint32_t low = big_endian ? (third << 8 | fourth) : (fourth << 8 | third);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        append_utf8(text, unit);
    }
    return text;
}

// UTF-16 text of mostly Latin letters has its zero bytes on the high side of
// each unit, which tells the byte order when no mark does.
bool looks_big_endian(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return true;
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return false;
    std::size_t even_zeros = 0;
    std::size_t odd_zeros = 0;
    // A Latin "A" is 00 41 in big-endian order, with the zero at an even index, and 41 00 in
    // little-endian order. A tie, as with empty text, counts as little-endian.
    for (std::size_t i = 0; i < bytes.size(); ++i) (i % 2 ? odd_zeros : even_zeros) += bytes[i] == '\0';
    return even_zeros > odd_zeros;
}

// The result is a view into `text`, so it must not outlive it. Text made up only of the given
// characters gives an empty view.
std::string_view trim_trailing(std::string_view text, std::string_view characters) {
    const auto end = text.find_last_not_of(characters);
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Printable text: UTF-8 with something visible in it and no control
// characters other than tab and line breaks.
bool is_text(std::string_view bytes) {
    if (!valid_utf8(bytes)) return false;
    // The casts matter where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as controls.
    const bool controls = std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
    });
    // Bytes from 0x80 up count as visible, while text of nothing but spaces and line breaks does
    // not pass.
    const bool visible = std::any_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; });
    return visible && !controls;
}

// Character-code prefixes of EXIF comment fields (UserComment, the GPS
// processing method and area information).
std::optional<std::string> comment_text(std::string_view bytes) {
    // None means that the bytes are not a comment field, so the caller tries other readings; an
    // empty text means a comment field with nothing in it, and is the final answer.
    if (bytes.size() < 8) return std::nullopt;
    const std::string_view code = bytes.substr(0, 8);
    const std::string_view body = bytes.substr(8);
    std::string text;
    // Eight zero bytes mark a comment whose character code is undefined. It is read like ASCII,
    // and so is a JIS one, but only when the body proves to be printable UTF-8.
    if (code == std::string_view("ASCII\0\0\0", 8) || code == std::string_view("\0\0\0\0\0\0\0\0", 8) ||
        code == std::string_view("JIS\0\0\0\0\0", 8)) {
        text = std::string(trim_trailing(body, std::string_view("\0 ", 2)));
        if (!text.empty() && !is_text(text)) return std::nullopt;
    } else if (code == std::string_view("UNICODE\0", 8)) {
        text = from_utf16(body, looks_big_endian(body));
        // Trimmed after the conversion, not before: the last zero of a little-endian "A", 41 00,
        // belongs to the character.
        text = std::string(trim_trailing(text, std::string_view("\0 ", 2)));
    } else {
        return std::nullopt;
    }
    return text;
}

// Shows up to 64 bytes as hex separated by spaces; 100 bytes end in " ... (100 bytes)" after the
// 64th.
std::string hex_bytes(std::string_view bytes) {
    const std::size_t shown = std::min(bytes.size(), kLongestHexShown);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) text += ' ';
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += to_hex(&byte, 1);
    }
    if (shown < bytes.size()) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Tries the readings from the most specific to the least: a text tag known by its number, a
// comment with a character code, plain text, a short list of byte values, then hex. The order
// matters: the bytes 30 32 33 30 must come out as "0230" and not as four numbers.
std::string render_bytes(std::uint16_t tag, std::string_view bytes) {
    if (tag >= kFirstWindowsTextTag && tag <= kLastWindowsTextTag) {
        // These tags hold little-endian UTF-16 whatever the byte order of the file, and end in a
        // zero unit.
        return std::string(trim_trailing(from_utf16(bytes, false), std::string_view("\0", 1)));
    }
    if (auto comment = comment_text(bytes)) return *comment;
    const std::string_view content = trim_trailing(bytes, std::string_view("\0", 1));
    if (!content.empty() && is_text(content)) return std::string(content);
    // The untrimmed bytes are listed, since zeros at the end are part of the value: 02 03 00 00
    // gives "2 3 0 0".
    if (bytes.size() <= kLongestByteList) {
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i) text += ' ';
            text += std::to_string(static_cast<unsigned char>(bytes[i]));
        }
        return text;
    }
    if (content.empty()) return "";
    return hex_bytes(bytes);
}

// A decimal that shows every digit of a terminating fraction up to
// `exact_decimals` places and four places otherwise, without trailing zeros.
std::string decimal_of(const Rational& ratio) {
    // In lowest terms a fraction terminates only if its denominator has no prime factors but 2 and
    // 5, and it then needs as many places as the larger of the two exponents: 1/8 needs three and
    // gives 0.125. The denominator must not be zero, or the first loop would never end.
    std::int64_t denominator = ratio.denominator;
    int twos = 0;
    int fives = 0;
    while (denominator % 2 == 0) denominator /= 2, ++twos;
    while (denominator % 5 == 0) denominator /= 5, ++fives;
    constexpr int kExactDecimals = 8;
    const int terminating = std::max(twos, fives);
    // 1/3 never terminates and gives 0.3333. 1/1024 would need ten places, so it is also cut to
    // four, 0.0010, and ends as 0.001.
    const int decimals = denominator == 1 && terminating <= kExactDecimals ? terminating : 4;
    std::string text = format_fixed(static_cast<double>(ratio.numerator) / ratio.denominator, decimals);
    if (text.find('.') != std::string::npos) {
        // Only text with a point is trimmed, or 100 would lose its zeros. A value rounded to
        // 2.0000 first becomes "2." and then "2".
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    // A small negative such as -1/30000 rounds to -0.0000, which the trimming turns into "-0".
    if (text == "-0") text = "0";
    return text;
}

std::string render_rational(std::uint16_t tag, Rational ratio) {
    // Zero denominators do occur in EXIF; the fraction is shown as stored, since it has no decimal
    // value.
    if (ratio.denominator == 0) return std::to_string(ratio.numerator) + "/0";
    // With the sign moved to the numerator, -1/-250 is recognised as 1/250 below.
    if (ratio.denominator < 0) ratio = {-ratio.numerator, -ratio.denominator};
    // Reducing brings 10/2500 to 1/250, and 0/10 to 0/1, which is shown as "0". decimal_of needs
    // it too: the 3 in the denominator of 3/6 would make it look like a fraction that does not
    // terminate.
    const std::int64_t divisor = std::gcd(ratio.numerator, ratio.denominator);
    if (divisor > 1) ratio = {ratio.numerator / divisor, ratio.denominator / divisor};
    if (ratio.denominator == 1) return std::to_string(ratio.numerator);
    // Shutter speeds below a second are written as fractions of a second.
    if (tag == kExposureTimeTag && ratio.numerator == 1) return "1/" + std::to_string(ratio.denominator);
    return decimal_of(ratio);
}

// Tags are named from the GPS table because the GPS directory is the one that read_exif_map nests.
// Unknown tags appear by number.
std::string render_directory(const ExifDirectory& directory) {
    std::string text;
    for (const auto& [tag, value] : directory) {
        if (!text.empty()) text += "; ";
        const auto name = gps_tag_name(tag);
        text += name ? std::string(*name) : std::to_string(tag);
        text += ": ";
        text += render_exif_value(tag, value);
    }
    return text;
}

// Gives the value as JSON, or none when JSON has no form for it, which is the case for fractions,
// byte strings and numbers that are not finite.
std::optional<Json> json_form(const ExifValue& value) {
    return std::visit(
        [](const auto& held) -> std::optional<Json> {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::string> || std::is_same_v<Held, std::int64_t>) {
                return Json(held);
            } else if constexpr (std::is_same_v<Held, double>) {
                if (!std::isfinite(held)) return std::nullopt;
                return Json(held);
            } else if constexpr (std::is_same_v<Held, ExifSequence>) {
                Json array = Json::array();
                for (const ExifValue& member : held) {
                    auto form = json_form(member);
                    // One member without a JSON form rejects the whole sequence, so that a list is
                    // never half JSON and half rendered text.
                    if (!form) return std::nullopt;
                    array.push_back(std::move(*form));
                }
                return array;
            } else if constexpr (std::is_same_v<Held, ExifDirectory>) {
                Json object = Json::object();
                for (const auto& [tag, member] : held) {
                    auto form = json_form(member);
                    if (!form) return std::nullopt;
                    object[std::to_string(tag)] = std::move(*form);
                }
                return object;
            } else {
                return std::nullopt;
            }
        },
        value.value);
}

// ---- Reading with Exiv2 -------------------------------------------------

template <typename Pair>
ExifValue rationals_of(const Exiv2::Value& value) {
    // Gives an empty sequence if the value is not of the expected pair type. The parts are widened
    // to 64 bits, which holds an unsigned 32-bit part and leaves room to negate any signed one.
    const auto* typed = dynamic_cast<const Exiv2::ValueType<Pair>*>(&value);
    ExifSequence members;
    if (typed != nullptr) {
        for (const Pair& pair : typed->value_) {
            members.push_back(
                ExifValue{Rational{static_cast<std::int64_t>(pair.first), static_cast<std::int64_t>(pair.second)}});
        }
    }
    // A single value is unwrapped, so that number_of and the renderers see a plain fraction and
    // not a list of one.
    if (members.size() == 1) return members.front();
    return ExifValue{std::move(members)};
}

ExifValue numbers_of(const Exiv2::Value& value, bool real) {
    ExifSequence members;
    // Doubles are taken from the typed value directly, because toFloat returns a float and would
    // lose digits.
    const auto* doubles = dynamic_cast<const Exiv2::ValueType<double>*>(&value);
    for (long i = 0; i < value.count(); ++i) {
        auto& member = members.emplace_back().value;
        if (doubles != nullptr)
            member.emplace<double>(doubles->value_[static_cast<std::size_t>(i)]);
        else if (real)
            member.emplace<double>(value.toFloat(i));
        else
            member.emplace<std::int64_t>(value.toLong(i));
    }
    if (members.size() == 1) return members.front();
    return ExifValue{std::move(members)};
}

ExifValue bytes_of(const Exiv2::Value& value) {
    // The buffer is sized first because copy writes straight into it and does no allocation of its
    // own.
    std::string bytes(static_cast<std::size_t>(value.size()), '\0');
    // Exiv2 hands Unicode comments over in this byte order.
    if (!bytes.empty()) value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
    return ExifValue{ByteString{std::move(bytes)}};
}

ExifValue value_of(const Exiv2::Exifdatum& datum) {
    const Exiv2::Value& value = datum.value();
    switch (datum.typeId()) {
        case Exiv2::asciiString:
            // Converted at once, so that text from a legacy code page can later go into JSON,
            // which must be UTF-8.
            return ExifValue{as_utf8(value.toString())};
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
        case Exiv2::tiffIfd:
            return numbers_of(value, false);
        case Exiv2::tiffFloat:
        case Exiv2::tiffDouble:
            return numbers_of(value, true);
        case Exiv2::unsignedRational:
            return rationals_of<Exiv2::URational>(value);
        case Exiv2::signedRational:
            return rationals_of<Exiv2::Rational>(value);
        // Unsigned bytes, undefined data and comments stay raw, because their meaning depends on
        // the tag; render_bytes sorts them out later. The Windows text tags arrive here too, as
        // they are stored as unsigned bytes.
        default:
            return bytes_of(value);
    }
}

// Exiv2 reads a file in small pieces, each a seek and a read of its own; a
// picture up to this size is read whole and parsed from memory instead.
constexpr std::size_t kMostBytesReadWhole = std::size_t{4} << 20;

// `bytes` receives a small file whole, and must outlive the image, which
// reads from it.
std::unique_ptr<Exiv2::Image> open_for_metadata(const std::filesystem::path& path, StillFormat format,
                                                std::vector<Exiv2::byte>* bytes) {
    // The class is chosen from the content already recognised, so Exiv2 never
    // guesses the format itself and never reaches its video parsers.
    Exiv2::BasicIo::AutoPtr io;
    // Small means up to 4 << 20 = 4194304 bytes. MemIo reads from the buffer without taking it
    // over.
    if (read_small_file(path, kMostBytesReadWhole, bytes)) {
        io.reset(new Exiv2::MemIo(bytes->data(), static_cast<long>(bytes->size())));
    } else {
        io.reset(new Exiv2::FileIo(path.string()));
    }
    switch (format) {
        case StillFormat::jpeg:
            // Passing `io` hands its ownership to the image; false means that an existing picture
            // is opened, not a new one created.
            return std::make_unique<Exiv2::JpegImage>(io, false);
        case StillFormat::png:
            return std::make_unique<Exiv2::PngImage>(io, false);
        case StillFormat::tiff:
            return std::make_unique<Exiv2::TiffImage>(io, false);
        case StillFormat::webp:
            return std::make_unique<Exiv2::WebPImage>(io);
        default:
            return nullptr;
    }
}

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

// libheif returns its errors by value, so each call is wrapped in this to turn a failure into an
// exception, which open_exif then words for the caller.
void throw_on_heif_error(const heif_error& error) {
    if (error.code != heif_error_Ok) throw std::runtime_error(error.message != nullptr ? error.message : "");
}

// True when one of the two TIFF signatures, little-endian or big-endian, starts at `at`. The first
// test keeps the subtraction from wrapping around, and the explicit lengths keep the zero bytes
// inside the literals.
bool is_tiff_header(std::string_view bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) return false;
    const std::string_view signature = bytes.substr(at, 4);
    return signature == std::string_view("II*\0", 4) || signature == std::string_view("MM\0*", 4);
}

// Reads the Exif item of a HEIF picture's primary image with libheif, which
// reads every layout of the item location box. Exiv2's own HEIF reader
// guesses the layout from the size of an entry, and so misses items placed
// by an extent offset under a base offset field, or listed in version 1
// entries.
void read_heif_exif(const std::filesystem::path& path, Exiv2::ExifData& exif_data) {
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context) throw std::runtime_error("out of memory");
    throw_on_heif_error(heif_context_read_from_file(context.get(), path.c_str(), nullptr));
    heif_image_handle* primary = nullptr;
    throw_on_heif_error(heif_context_get_primary_image_handle(context.get(), &primary));
    // Declared after the context, so the handle is released before the context is freed.
    const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(primary);

    heif_item_id exif_item = 0;
    // A picture without an Exif item is not an error; the data simply stays empty.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exif_item, 1) < 1) return;
    std::string item(heif_image_handle_get_metadata_size(handle.get(), exif_item), '\0');
    throw_on_heif_error(heif_image_handle_get_metadata(handle.get(), exif_item, item.data()));
    // A view into `item`, which therefore has to live until the decoding below is done.
    const std::string_view tiff = heif_exif_tiff(item);
    if (tiff.empty()) return;
    Exiv2::ExifParser::decode(exif_data, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                              static_cast<std::uint32_t>(tiff.size()));
}

// The EXIF block of a picture as Exiv2 holds it: read from the picture
// itself, or decoded from a HEIF picture's Exif item.
struct ExifSource {
    // Declared before `image`, so it is destroyed after the image that reads from it. Moving the
    // struct keeps the vector's heap buffer where it is, so the image's pointer into it stays good
    // when open_exif returns.
    std::vector<Exiv2::byte> bytes;  // a small picture read whole, which `image` reads
    std::unique_ptr<Exiv2::Image> image;
    Exiv2::ExifData heif_exif;

    // Without an image the source is a HEIF picture, whose data was decoded into `heif_exif`.
    const Exiv2::ExifData& data() const { return image ? image->exifData() : heif_exif; }
};

ExifSource open_exif(const std::filesystem::path& path, StillFormat format) {
    ExifSource source;
    try {
        if (format == StillFormat::heif) {
            read_heif_exif(path, source.heif_exif);
        } else {
            source.image = open_for_metadata(path, format, &source.bytes);
            // Thrown inside the try block, so that an unsupported format is reported with the same
            // opening words as a damaged file.
            if (!source.image) throw std::runtime_error("not a picture");
            source.image->readMetadata();
        }
    } catch (const std::exception& failure) {
        throw std::runtime_error(failure_sentence("The picture's metadata cannot be read", failure.what()));
    }
    return source;
}

// Exiv2's reading of a value in words, or none when it has no reading beyond
// its plain value (or gives none that is fit to show).
std::optional<std::string> reading_of(const Exiv2::Exifdatum& datum, const Exiv2::ExifData& data) {
    try {
        // The whole data set goes along because some of Exiv2's readings of one tag depend on
        // other tags.
        std::string reading = datum.print(&data);
        // An orientation of 1 has a reading in words and is kept; a tag that Exiv2 prints just as
        // it is stored adds nothing and gives none.
        if (reading.empty() || reading == datum.toString() || reading.size() > kLongestReading) return std::nullopt;
        if (!valid_utf8(reading)) reading = as_utf8(reading);
        return reading;
    } catch (const std::exception&) {
        // A tag whose printing fails loses only its own reading; the others are still listed.
        return std::nullopt;
    }
}

}  // namespace

// Finds the TIFF data inside a HEIF Exif item, which begins with a four-byte big-endian offset
// counted from the end of that field. With 00 00 00 06 and six bytes "Exif\0\0" after it, the data
// starts at 4 + 6 = 10. The result is a view into `item`, empty when no TIFF header is found.
std::string_view heif_exif_tiff(std::string_view item) {
    if (item.size() < 4) return {};
    const std::uint64_t declared = static_cast<std::uint64_t>(static_cast<unsigned char>(item[0])) << 24 |
                                   static_cast<std::uint64_t>(static_cast<unsigned char>(item[1])) << 16 |
                                   static_cast<std::uint64_t>(static_cast<unsigned char>(item[2])) << 8 |
                                   static_cast<std::uint64_t>(static_cast<unsigned char>(item[3]));
    // The offset is compared with the room left after the field, and held in 64 bits, so a huge
    // value cannot wrap around.
    if (declared <= item.size() - 4 && is_tiff_header(item, 4 + declared)) return item.substr(4 + declared);
    // When the offset does not lead to a header, the first header found after the field is taken.
    for (std::size_t at = 4; at + 4 <= item.size(); ++at) {
        if (is_tiff_header(item, at)) return item.substr(at);
    }
    return {};
}

ExifDirectory read_exif_map(const std::filesystem::path& path, StillFormat format) {
    if (format == StillFormat::gif || format == StillFormat::bmp) return {};
    const ExifSource source = open_exif(path, format);

    ExifDirectory top;
    ExifDirectory gps;
    // Held as an index, not a pointer, because entries added later may move the ones before them.
    std::optional<std::size_t> gps_entry;
    for (const Exiv2::Exifdatum& datum : source.data()) {
        const std::string group = datum.groupName();
        if (group == "GPSInfo") {
            // Collected apart, since the pointer entry they belong under may come before or after
            // them.
            gps.emplace_back(datum.tag(), value_of(datum));
        } else if (group == "Image" || group == "Photo") {
            if (datum.tag() == kGpsInfoTag && group == "Image") {
                // The pointer to the GPS directory becomes the directory itself.
                gps_entry = top.size();
                top.emplace_back(kGpsInfoTag, ExifValue{ExifDirectory{}});
            } else {
                top.emplace_back(datum.tag(), value_of(datum));
            }
        }
    }
    // GPS tags without a pointer entry still get their directory, placed at the end.
    if (!gps_entry && !gps.empty()) {
        gps_entry = top.size();
        top.emplace_back(kGpsInfoTag, ExifValue{ExifDirectory{}});
    }
    // Filled in after the loop, when the GPS tags are complete. A pointer without any tags keeps
    // an empty directory.
    if (gps_entry) top[*gps_entry].second.value = std::move(gps);
    return top;
}

// Gives a single value as a number. Sequences, byte strings and directories give none, and so does
// a fraction with a zero denominator.
std::optional<double> number_of(const ExifValue& value) {
    if (const auto* whole = std::get_if<std::int64_t>(&value.value)) return static_cast<double>(*whole);
    if (const auto* real = std::get_if<double>(&value.value)) return *real;
    if (const auto* ratio = std::get_if<Rational>(&value.value)) {
        if (ratio->denominator == 0) return std::nullopt;
        return static_cast<double>(ratio->numerator) / static_cast<double>(ratio->denominator);
    }
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        double parsed = 0.0;
        const char* end = text->data() + text->size();
        const auto [stop, failure] = std::from_chars(text->data(), end, parsed);
        // The whole text has to be a number: "12.5" gives 12.5, while "12.5 mm" stops early and
        // gives none. from_chars ignores the locale and accepts neither a leading space nor a plus
        // sign.
        if (text->empty() || failure != std::errc() || stop != end) return std::nullopt;
        return parsed;
    }
    return std::nullopt;
}

Json decode_exif_map(const ExifDirectory& exif) {
    Json decoded = Json::object();
    for (const auto& [tag, value] : exif) {
        const auto name = exif_tag_name(tag);
        // Unknown tags keep their decimal number as key. If two entries share a key, the later one
        // wins.
        const std::string key = name ? std::string(*name) : std::to_string(tag);
        auto form = json_form(value);
        // An integer of 100 stays a number, an exposure time of 10/2500 becomes the text "1/250",
        // and a GPS directory that holds fractions becomes one line of text.
        decoded[key] = form ? std::move(*form) : Json(render_exif_value(tag, value));
    }
    return decoded;
}

std::string render_exif_value(std::uint16_t tag, const ExifValue& value) {
    return std::visit(
        [tag](const auto& held) -> std::string {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::string>) {
                return held;
            } else if constexpr (std::is_same_v<Held, std::int64_t>) {
                return std::to_string(held);
            } else if constexpr (std::is_same_v<Held, double>) {
                // JSON has no way to write infinities and NaN, so only finite numbers go through
                // it.
                if (std::isfinite(held)) return Json(held).dump();
                if (std::isnan(held)) return "NaN";
                return held > 0 ? "Infinity" : "-Infinity";
            } else if constexpr (std::is_same_v<Held, Rational>) {
                return render_rational(tag, held);
            } else if constexpr (std::is_same_v<Held, ByteString>) {
                return render_bytes(tag, held.bytes);
            } else if constexpr (std::is_same_v<Held, ExifSequence>) {
                std::string text;
                for (std::size_t i = 0; i < held.size(); ++i) {
                    if (i) text += ", ";
                    // Each member gets the tag of the whole sequence, so the rules for that tag
                    // still apply; 24/1 and 70/1 give "24, 70".
                    text += render_exif_value(tag, held[i]);
                }
                return text;
            } else {
                return render_directory(held);
            }
        },
        value.value);
}

// Lists the tags whose reading in words says more than the stored value, keyed by tag name. GPS
// tags are gathered into one text instead, where a tag without such a reading appears with its
// rendered value.
Json read_exif_readings(const std::filesystem::path& path, StillFormat format) {
    Json readings = Json::object();
    if (format == StillFormat::gif || format == StillFormat::bmp) return readings;
    const ExifSource source = open_exif(path, format);
    const Exiv2::ExifData& data = source.data();

    std::string gps;
    for (const Exiv2::Exifdatum& datum : data) {
        const std::string group = datum.groupName();
        const auto tag = static_cast<std::uint16_t>(datum.tag());
        if (group == "GPSInfo") {
            // The GPS directory is one entry of the map; its reading lists
            // every tag of it, in words where Exiv2 has them.
            const auto name = gps_tag_name(tag);
            const auto reading = reading_of(datum, data);
            if (!gps.empty()) gps += "; ";
            gps += (name ? std::string(*name) : std::to_string(tag)) + ": " +
                   (reading ? *reading : render_exif_value(tag, value_of(datum)));
        } else if ((group == "Image" || group == "Photo") && tag != kGpsInfoTag) {
            const auto reading = reading_of(datum, data);
            if (!reading) continue;
            const auto name = exif_tag_name(tag);
            readings[name ? std::string(*name) : std::to_string(tag)] = *reading;
        }
    }
    // Relies on the tag table having a name for the GPS pointer. decode_exif_map looks its key up
    // the same way, so both results list the directory under one name.
    if (!gps.empty()) readings[std::string(*exif_tag_name(kGpsInfoTag))] = gps;
    return readings;
}

}  // namespace quill
