/*
 * Builds the metadata record of a picture: its dimensions, the decoded EXIF fields with plain
 * explanations, camera, dates, GPS position and signs that metadata was stripped or edited.
 * extract_image_metadata drives the work and reads the EXIF map once. The decoded form of that map
 * feeds the fields and detect_stripping_image, while extract_gps works on the typed map, where
 * rationals and bytes are still distinct. Failures inside the work are thrown and left to
 * run_analysis.
 */
#include "ingest/image_metadata.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/analysis.h"
#include "ingest/exif_tags.h"
#include "ingest/media_type.h"
#include "media/picture.h"

namespace quill {

namespace {

struct FieldExplanation {
    std::string_view name;
    std::string_view explanation;
};

// Names must be spelled exactly as the keys of the decoded map, since they are looked up there as
// they stand. The array size has to follow the number of rows, because a larger one would add rows
// with empty names.
constexpr std::array<FieldExplanation, 32> FIELD_EXPLAIN{{
    {"Make", "Camera manufacturer (who made the device that took this)"},
    {"Model", "Camera/phone model name"},
    {"Software", "Software used to edit or process this file"},
    {"DateTime", "Date the file was last modified"},
    {"DateTimeOriginal", "Date the photo/video was originally captured"},
    {"DateTimeDigitized", "Date the media was digitized"},
    {"ExposureTime", "How long the shutter was open (seconds)"},
    {"FNumber", "Aperture (lower = wider opening = more light)"},
    {"ISOSpeedRatings", "Sensor light sensitivity (higher = grainier)"},
    {"FocalLength", "Lens focal length in mm"},
    {"FocalLengthIn35mmFilm", "Equivalent focal length on 35mm camera"},
    {"Flash", "Whether the flash fired"},
    {"WhiteBalance", "Color temperature correction mode"},
    {"ExposureProgram", "Camera shooting mode (auto, manual, etc.)"},
    {"MeteringMode", "How the camera measured light"},
    {"ColorSpace", "Color space of the image data"},
    {"ExifImageWidth", "Image width stored in EXIF"},
    {"ExifImageHeight", "Image height stored in EXIF"},
    {"Orientation", "How the image should be rotated for display"},
    {"GPSLatitude", "GPS latitude (north/south position)"},
    {"GPSLongitude", "GPS longitude (east/west position)"},
    {"GPSAltitude", "GPS altitude (meters above sea level)"},
    {"GPSTimeStamp", "Time recorded by GPS (UTC)"},
    {"GPSDateStamp", "Date recorded by GPS"},
    {"ImageDescription", "User-entered description in the file"},
    {"Artist", "Creator/photographer name"},
    {"Copyright", "Copyright notice in the file"},
    {"UserComment", "User comment embedded in the file"},
    {"BodySerialNumber", "Camera serial number (identifies specific device)"},
    {"LensModel", "Lens model used"},
    {"LensSerialNumber", "Lens serial number"},
    {"ImageUniqueID", "Unique identifier for this image"},
}};

// Extensions whose files normally carry EXIF, so that its absence means something.
constexpr std::array<std::string_view, 5> kStrippableExtensions{".jpg", ".jpeg", ".png", ".tiff", ".tif"};

// These must be in lower case, as they are searched for in a lowered copy of the Software text. A
// match anywhere in the text counts, so "Adobe Photoshop 24" matches "photoshop".
constexpr std::array<std::string_view, 7> kEditorWords{"gimp",  "photoshop", "snapseed", "lightroom",
                                                       "paint", "canva",     "pixlr"};

const std::string kNoExif = "No EXIF data found -- metadata may have been stripped before sharing";
const std::string kNoCameraNoDates = "Missing camera info and timestamps (common after stripping tools)";
const std::string kCameraNoDates = "Camera info present but timestamps removed (possible selective strip)";

// A decoded value as text: texts as they are, anything else in its JSON form.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// A missing key gives empty text and a number its digits, so the camera and date fields hold text
// whatever kind of value the tag had.
std::string member_text(const Json& decoded, const char* name) {
    const auto found = decoded.find(name);
    return found == decoded.end() ? std::string() : text_of(*found);
}

// Null, empty text and empty arrays or objects count as absent, while a number counts as present
// even when it is zero.
bool present_and_not_empty(const Json& decoded, const char* name) {
    const auto found = decoded.find(name);
    if (found == decoded.end() || found->is_null()) return false;
    if (found->is_string()) return !found->get_ref<const std::string&>().empty();
    if (found->is_array() || found->is_object()) return !found->empty();
    return true;
}

// Turns degrees, minutes and seconds into decimal degrees: 40, 26, 46 gives 40 + 0.4333 + 0.0128,
// about 40.4461. There is no result for a missing value, fewer than three parts, or a part without
// a numeric reading, such as a rational with a zero denominator. The sign is left to the caller.
std::optional<double> degrees_of(const ExifValue* value) {
    if (value == nullptr) return std::nullopt;
    const auto* parts = std::get_if<ExifSequence>(&value->value);
    if (parts == nullptr || parts->size() < 3) return std::nullopt;
    const auto degrees = number_of((*parts)[0]);
    const auto minutes = number_of((*parts)[1]);
    const auto seconds = number_of((*parts)[2]);
    if (!degrees || !minutes || !seconds) return std::nullopt;
    return *degrees + *minutes / 60.0 + *seconds / 3600.0;
}

// A null value, a value that is not text and text in another letter case all compare as unequal.
bool is_text_equal(const ExifValue* value, std::string_view expected) {
    const auto* text = value ? std::get_if<std::string>(&value->value) : nullptr;
    return text != nullptr && *text == expected;
}

// The value must be held as bytes and be exactly one long; a whole number 1 or the text "1" does
// not match.
bool is_single_byte(const ExifValue* value, char expected) {
    const auto* bytes = value ? std::get_if<ByteString>(&value->value) : nullptr;
    return bytes != nullptr && bytes->bytes.size() == 1 && bytes->bytes[0] == expected;
}

// The flag is derived from the list, so the two cannot disagree.
void set_stripping(Json& record, const std::vector<std::string>& indicators) {
    record["stripping"]["detected"] = !indicators.empty();
    record["stripping"]["indicators"] = indicators;
}

}  // namespace

// Gives latitude and longitude in signed decimal degrees and altitude in metres, or nothing when
// there is no usable position. Throws when the GPSInfo entry holds something other than a
// directory. The collected list points into the caller's map, which must stay unchanged during the
// call.
std::optional<Json> extract_gps(const ExifDirectory& exif) {
    std::vector<std::pair<std::string, const ExifValue*>> gps;
    for (const auto& [tag, value] : exif) {
        if (exif_tag_name(tag) != "GPSInfo") continue;
        const auto* directory = std::get_if<ExifDirectory>(&value.value);
        if (directory == nullptr) throw std::runtime_error("The GPSInfo entry is not a GPS directory.");
        for (const auto& [gps_tag, gps_value] : *directory) {
            const auto name = gps_tag_name(gps_tag);
            // A tag without a standard name is kept under its decimal number, which none of the
            // lookups below asks for.
            gps.emplace_back(name ? std::string(*name) : std::to_string(gps_tag), &gps_value);
        }
    }
    if (gps.empty()) return std::nullopt;
    // A later entry of the same name replaces an earlier one, as in a map.
    auto find = [&gps](std::string_view name) -> const ExifValue* {
        const ExifValue* found = nullptr;
        for (const auto& [key, value] : gps) {
            if (key == name) found = value;
        }
        return found;
    };

    auto latitude = degrees_of(find("GPSLatitude"));
    auto longitude = degrees_of(find("GPSLongitude"));
    // Both coordinates are needed; an altitude or a single coordinate gives no position.
    if (!latitude || !longitude) return std::nullopt;
    // EXIF stores coordinates without a sign and names the hemisphere in a separate tag, so 33.5
    // with "S" becomes -33.5. Without a reference the value stays positive.
    if (is_text_equal(find("GPSLatitudeRef"), "S")) *latitude = -*latitude;
    if (is_text_equal(find("GPSLongitudeRef"), "W")) *longitude = -*longitude;

    // The altitude is optional and stays null in the result when it is missing or has no numeric
    // reading. A reference byte of 1 means below sea level, so 12 metres becomes -12.
    Json altitude = nullptr;
    if (const ExifValue* stored = find("GPSAltitude")) {
        if (auto metres = number_of(*stored)) {
            altitude = is_single_byte(find("GPSAltitudeRef"), '\x01') ? -*metres : *metres;
        }
    }
    return Json{{"lat", *latitude}, {"lon", *longitude}, {"alt", altitude}};
}

// Returns the indicators as finished sentences, in the order of the checks, or an empty list for
// an extension outside the table. Expects the decoded map, not the typed one, and throws when a
// non-empty Software value is not text.
std::vector<std::string> detect_stripping_image(const Json& metadata, const std::filesystem::path& file_path) {
    const std::string extension = file_extension(file_path.filename().string());
    if (std::find(kStrippableExtensions.begin(), kStrippableExtensions.end(), extension) ==
        kStrippableExtensions.end()) {
        return {};
    }
    // An empty map gives this one indicator alone, as the checks below would only repeat that the
    // camera and dates are missing.
    if (metadata.empty()) return {kNoExif};

    std::vector<std::string> indicators;
    // Either tag of a pair is enough, and the key's presence counts even if its value is empty.
    const bool has_camera = metadata.contains("Make") || metadata.contains("Model");
    const bool has_dates = metadata.contains("DateTimeOriginal") || metadata.contains("DateTimeDigitized");
    // Dates without camera details give no indicator; the two cases here both need the dates to be
    // missing.
    if (!has_camera && !has_dates)
        indicators.push_back(kNoCameraNoDates);
    else if (has_camera && !has_dates)
        indicators.push_back(kCameraNoDates);

    if (present_and_not_empty(metadata, "Software")) {
        const Json& software = metadata["Software"];
        if (!software.is_string()) throw std::runtime_error("The Software tag does not hold text.");
        std::string lowered = software.get<std::string>();
        // Only the copy is lowered, so the indicator quotes the name as the file spells it. The
        // character is taken as unsigned because std::tolower is undefined for negative values,
        // which bytes above 127 can have.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (std::string_view word : kEditorWords) {
            if (lowered.find(word) != std::string::npos) {
                indicators.push_back("Edited with " + software.get<std::string>() +
                                     " -- metadata may have been modified");
            }
        }
    }

    // The dates are compared as stored values, not parsed, so a difference of one second is
    // enough. Requiring both to be non-empty keeps a missing date from counting as a difference.
    if (present_and_not_empty(metadata, "DateTime") && present_and_not_empty(metadata, "DateTimeOriginal") &&
        metadata["DateTime"] != metadata["DateTimeOriginal"]) {
        indicators.push_back("Modification date (" + text_of(metadata["DateTime"]) + ") differs from original (" +
                             text_of(metadata["DateTimeOriginal"]) + ") -- file was edited after capture");
    }
    return indicators;
}

// Without imaging support the record is returned as image_metadata_record made it. Otherwise it is
// filled step by step, and a throw skips the steps after it.
Json extract_image_metadata(const std::filesystem::path& file_path, const Capabilities& capabilities) {
    Json record = image_metadata_record();
    if (!capabilities.has_imaging) return record;
    run_analysis(
        record, FailureNote::error_entry,
        [&](Json& record) {
            if (!init_imaging()) throw std::runtime_error("The image library could not be started.");
            PictureHeader header;
            std::string error;
            // The reader reports failure by its return value and a message; throwing that message
            // sends it the same way as the other failures.
            if (!read_picture_header(file_path, &header, &error)) throw std::runtime_error(error);
            // The dimensions come from the picture's header and are set before EXIF is read, so a
            // picture without EXIF has them too.
            record["dimensions"]["width"] = header.width;
            record["dimensions"]["height"] = header.height;

            const ExifDirectory exif = read_exif_map(file_path, header.format);
            // The empty object stands for a map without entries. Whether that counts as stripping
            // depends on the extension: a .jpg gets the indicator, a .gif does not.
            if (exif.empty()) {
                set_stripping(record, detect_stripping_image(Json::object(), file_path));
                return;
            }
            const Json decoded = decode_exif_map(exif);
            record["raw"] = decoded;
            record["fields"] = decoded;
            record["has_exif"] = true;

            // Explanations are added for those table rows whose name occurs in the decoded map;
            // other tags remain in the raw and plain fields.
            for (const FieldExplanation& row : FIELD_EXPLAIN) {
                const auto found = decoded.find(std::string(row.name));
                if (found == decoded.end()) continue;
                record["fields_explained"][std::string(row.name)] =
                    Json{{"value", *found}, {"explanation", row.explanation}};
            }
            record["camera"]["make"] = member_text(decoded, "Make");
            record["camera"]["model"] = member_text(decoded, "Model");
            record["camera"]["software"] = member_text(decoded, "Software");
            record["dates"]["original"] = member_text(decoded, "DateTimeOriginal");
            record["dates"]["modified"] = member_text(decoded, "DateTime");
            record["dates"]["digitized"] = member_text(decoded, "DateTimeDigitized");

            // When there is no usable position, the entry keeps the value the new record gave it.
            if (auto position = extract_gps(exif)) record["gps"] = std::move(*position);
            set_stripping(record, detect_stripping_image(decoded, file_path));
        },
        "The picture's metadata could not be read.");
    return record;
}

}  // namespace quill
