// The EXIF map of a picture as read from its EXIF block, and the decoded map
// that the metadata record shows. The map holds the primary image directory
// and the Exif sub-directory together at the top level, in the order the file
// gives them, with the GPS directory as one entry, tag 0x8825, whose value is
// itself a map. Values keep their EXIF type, so that rationals and byte
// strings stay distinguishable from numbers and text.
#pragma once

#include <cstdint>
#include <filesystem>
#include "core/json.h"
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "media/picture.h"

namespace quill {


struct Rational {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
};

// EXIF BYTE and UNDEFINED data: raw bytes, which need not be text.
struct ByteString {
    std::string bytes;
};

struct ExifValue;
using ExifSequence = std::vector<ExifValue>;
using ExifDirectory = std::vector<std::pair<std::uint16_t, ExifValue>>;

struct ExifValue {
    // ASCII text (as UTF-8), whole numbers, reals, rationals, bytes, several
    // values of one of these kinds, or a directory (the GPS entry).
    std::variant<std::string, std::int64_t, double, Rational, ByteString, ExifSequence, ExifDirectory> value;
};

// Reads the EXIF map of a picture of a known format with Exiv2; a HEIF
// picture's EXIF item is found with libheif first. GIF and BMP carry no EXIF
// block and give an empty map without reading. Throws with a finished
// sentence when the metadata cannot be read.
ExifDirectory read_exif_map(const std::filesystem::path& path, StillFormat format);

// The camera values in words, as Exiv2 reads them (its print form:
// Flash 16 is "No, compulsory", MeteringMode 5 "Multi-segment"), keyed like
// the decoded map. A tag whose reading is only its plain value has none. The
// GPS directory's one entry, "GPSInfo", reads as "Name: reading" pairs of all
// its tags joined by "; ". Throws with a finished sentence when the metadata
// cannot be read.
Json read_exif_readings(const std::filesystem::path& path, StillFormat format);

// The TIFF structure within a HEIF Exif item, which begins with the
// big-endian count of the bytes between it and the TIFF header. Some writers
// get that count wrong; the first TIFF header in the item then stands in, as
// readers have long accepted. Empty when the item holds no TIFF header.
std::string_view heif_exif_tiff(std::string_view item);

// The value's numeric reading, when it has one: whole numbers, reals and
// rationals with a non-zero denominator.
std::optional<double> number_of(const ExifValue& value);

// The decoded map: every entry keyed by its standard name from the top-level
// table, or by its number in decimal. A value with a JSON form (text, numbers,
// sequences of these, a directory of these) is kept as it is, with directory
// keys written in decimal; any other value becomes readable text.
Json decode_exif_map(const ExifDirectory& exif);

// The readable text of a value that has no JSON form, for the tag it belongs
// to: rationals as photographers write them ("1/250" for an exposure time,
// "5.6" for an aperture), byte strings as their text when they hold text and
// as hexadecimal otherwise, sequences joined by ", ", and directories as
// "Name: value" pairs joined by "; ".
std::string render_exif_value(std::uint16_t tag, const ExifValue& value);

}  // namespace quill
