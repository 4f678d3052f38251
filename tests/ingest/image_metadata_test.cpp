/*
 * Tests the reading of picture metadata from the bottom up. Hand-built ExifDirectory values go
 * straight to the stripping check, the GPS conversion, the map decoder and the HEIF item parser,
 * so odd values need no file. The ImageMetadata fixture then writes real pictures and compares the
 * record that extract_image_metadata fills from them. Its last tests pin down what the record
 * holds when reading fails or the imaging library is absent.
 */
#include "ingest/image_metadata.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/pictures.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::ExifEntry;
using testing::photo_like;
using testing::TempDir;
using testing::write_exif;
using testing::write_picture;

const std::string kNoExif = "No EXIF data found -- metadata may have been stripped before sharing";
const std::string kNoCameraNoDates = "Missing camera info and timestamps (common after stripping tools)";
const std::string kCameraNoDates = "Camera info present but timestamps removed (possible selective strip)";

// Builds the expected sentence around the software text exactly as the metadata gives it, version
// number included.
std::string edited(const std::string& software) {
    return "Edited with " + software + " -- metadata may have been modified";
}

// Indicators are compared as an ordered list, so both their wording and the order in which the
// rules run are fixed here. A reordered rule fails the Paint.NET case, where the missing camera
// and dates come before the editor.
TEST(StrippingCheck, IndicatorsInRuleOrder) {
    struct Case {
        std::string file;
        Json metadata;
        std::vector<std::string> indicators;
    };
    const Json camera_and_date = {{"Make", "Canon"}, {"DateTimeOriginal", "2023:06:01 09:58:12"}};
    // The extension decides first, whatever its case: webp, heic, gif and bmp names give no
    // indicator, even with GIMP as software. For the others a key counts as camera info even when
    // its value is empty, as with Model, while an empty Software or DateTime is passed over.
    // DateTimeDigitized alone is enough as a date. The Lightroom Classic text yields its sentence
    // twice, so duplicates must not be dropped.
    const Case cases[] = {
        {"a.jpg", Json::object(), {kNoExif}},
        {"a.JPEG", Json::object(), {kNoExif}},
        {"a.tif", Json::object(), {kNoExif}},
        {"a.webp", Json::object(), {}},
        {"a.heic", Json::object(), {}},
        {"a.gif", Json::object(), {}},
        {"a.bmp", Json::object(), {}},
        {"a.webp", {{"Software", "GIMP 2.10"}}, {}},
        {"a.jpg", {{"Make", "Canon"}, {"Model", "EOS 40D"}}, {kCameraNoDates}},
        {"a.jpg", {{"Model", ""}}, {kCameraNoDates}},
        {"a.jpg", {{"DateTimeDigitized", "2023:06:01 09:58:12"}}, {}},
        {"a.png", {{"Orientation", 1}, {"ExifImageWidth", 640}}, {kNoCameraNoDates}},
        {"a.jpg", {{"Make", "Canon"}, {"DateTimeOriginal", "x"}, {"Software", "GIMP 2.10"}}, {edited("GIMP 2.10")}},
        {"a.jpg",
         {{"Make", "Canon"}, {"DateTimeOriginal", "x"}, {"Software", "Adobe Photoshop Lightroom Classic"}},
         {edited("Adobe Photoshop Lightroom Classic"), edited("Adobe Photoshop Lightroom Classic")}},
        {"a.jpg", {{"Software", "Paint.NET"}}, {kNoCameraNoDates, edited("Paint.NET")}},
        {"a.jpg", {{"Make", "x"}, {"DateTimeOriginal", "x"}, {"Software", "Canva"}}, {edited("Canva")}},
        {"a.jpg", {{"Make", "x"}, {"DateTimeOriginal", "x"}, {"Software", ""}}, {}},
        {"a.jpg",
         {{"Make", "Canon"}, {"DateTime", "2023:06:01 10:00:00"}, {"DateTimeOriginal", "2023:06:01 09:58:12"}},
         {"Modification date (2023:06:01 10:00:00) differs from original (2023:06:01 09:58:12) -- file was "
          "edited after capture"}},
        {"a.jpg", {{"Make", "Canon"}, {"DateTime", "same"}, {"DateTimeOriginal", "same"}}, {}},
        {"a.jpg", {{"Make", "Canon"}, {"DateTime", ""}, {"DateTimeOriginal", "2023:06:01 09:58:12"}}, {}},
        {"a.jpg", camera_and_date, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_stripping_image(c.metadata, c.file), c.indicators) << c.file << " " << c.metadata.dump();
    }
}

// A number here must raise std::runtime_error, not count as missing software.
// AFailureKeepsWhatWasFilledBeforeIt shows the same failure ending up in the record's error
// member.
TEST(StrippingCheck, SoftwareThatIsNotTextIsAFailure) {
    EXPECT_THROW(detect_stripping_image(Json{{"Software", 7}}, "a.jpg"), std::runtime_error);
}

ExifValue text(std::string value) { return ExifValue{std::move(value)}; }
ExifValue ratio(std::int64_t numerator, std::int64_t denominator) {
    return ExifValue{Rational{numerator, denominator}};
}
// Takes values of any kind, so a test can put a whole number, a zero denominator or raw bytes in
// one of the three places.
ExifValue dms(ExifValue degrees, ExifValue minutes, ExifValue seconds) {
    return ExifValue{ExifSequence{std::move(degrees), std::move(minutes), std::move(seconds)}};
}
// One raw byte, the form in which the altitude reference is recognised; an integer 1 is a
// different value, as a case below shows.
ExifValue byte(char value) { return ExifValue{ByteString{std::string(1, value)}}; }

// Wraps the GPS entries as a nested directory under 0x8825, the tag of GPSInfo, next to an
// ordinary Make entry (0x010F), which is how extract_gps expects to meet them.
ExifDirectory with_gps(ExifDirectory gps) {
    return ExifDirectory{{0x010F, text("Canon")}, {0x8825, ExifValue{std::move(gps)}}};
}

TEST(GpsPosition, ConvertsDegreesMinutesSecondsWithSignsAndAltitude) {
    // Degrees + minutes / 60 + seconds / 3600: 51 + 30 / 60 = 51.5 for the latitude, and 7 / 60 +
    // 30 / 3600 = 0.125 for the longitude. Both come out exactly after rounding, so the cases can
    // compare with plain equality.
    const ExifValue north = dms(ratio(51, 1), ratio(30, 1), ratio(0, 1));
    const ExifValue west = dms(ratio(0, 1), ratio(7, 1), ratio(30, 1));
    struct Case {
        const char* name;
        ExifDirectory gps;
        Json position;
    };
    // Only upper-case S and W turn the sign, and only the single byte 1 makes the altitude
    // negative. An altitude that cannot be converted becomes null without costing the position. In
    // the last case the fourth member is ignored: 10 + 30 / 60 = 10.5, and 1 + 36 / 3600 = 1.01.
    const Case cases[] = {
        {"north west",
         {{1, text("N")}, {2, north}, {3, text("W")}, {4, west}},
         {{"lat", 51.5}, {"lon", -0.125}, {"alt", nullptr}}},
        {"south east, references missing count as north and east",
         {{1, text("S")}, {2, north}, {4, west}},
         {{"lat", -51.5}, {"lon", 0.125}, {"alt", nullptr}}},
        {"lower-case references leave the sign",
         {{1, text("s")}, {2, north}, {3, text("w")}, {4, west}},
         {{"lat", 51.5}, {"lon", 0.125}, {"alt", nullptr}}},
        {"below sea level",
         {{2, north}, {4, west}, {5, byte('\x01')}, {6, ratio(35, 1)}},
         {{"lat", 51.5}, {"lon", 0.125}, {"alt", -35.0}}},
        {"altitude without reference",
         {{2, north}, {4, west}, {6, ratio(35, 1)}},
         {{"lat", 51.5}, {"lon", 0.125}, {"alt", 35.0}}},
        {"altitude reference as a number is not the byte 1",
         {{2, north}, {4, west}, {5, ExifValue{std::int64_t{1}}}, {6, ratio(35, 1)}},
         {{"lat", 51.5}, {"lon", 0.125}, {"alt", 35.0}}},
        {"altitude with a zero denominator",
         {{2, north}, {4, west}, {6, ratio(35, 0)}},
         {{"lat", 51.5}, {"lon", 0.125}, {"alt", nullptr}}},
        {"whole numbers and extra members",
         {{2, ExifValue{ExifSequence{ExifValue{std::int64_t{10}}, ExifValue{std::int64_t{30}}, ExifValue{0.0},
                                     text("x")}}},
          {4, dms(ExifValue{std::int64_t{1}}, ratio(0, 1), ratio(36, 1))}},
         {{"lat", 10.5}, {"lon", 1.01}, {"alt", nullptr}}},
    };
    for (const Case& c : cases) {
        const auto position = extract_gps(with_gps(c.gps));
        // ASSERT leaves the test here when there is no position, so the next line does not
        // dereference an empty optional.
        ASSERT_TRUE(position.has_value()) << c.name;
        EXPECT_EQ(*position, c.position) << c.name;
    }
}

TEST(GpsPosition, NoPositionWithoutConvertibleLatitudeAndLongitude) {
    const ExifValue good = dms(ratio(51, 1), ratio(30, 1), ratio(0, 1));
    // In turn: no entries, no longitude, a zero denominator in the degrees, two members instead of
    // three, a single ratio instead of a sequence, and bytes as minutes. Unlike a bad altitude,
    // one bad coordinate discards the whole position.
    const ExifDirectory cases[] = {
        {},
        {{1, text("N")}, {2, good}},
        {{2, good}, {4, dms(ratio(1, 0), ratio(0, 1), ratio(0, 1))}},
        {{2, good}, {4, ExifValue{ExifSequence{ratio(1, 1), ratio(2, 1)}}}},
        {{2, good}, {4, ratio(12, 1)}},
        {{2, good}, {4, dms(ratio(1, 1), ExifValue{ByteString{"x"}}, ratio(0, 1))}},
    };
    for (const ExifDirectory& gps : cases) EXPECT_FALSE(extract_gps(with_gps(gps)).has_value());
    EXPECT_FALSE(extract_gps(ExifDirectory{{0x010F, text("Canon")}}).has_value());
    // Only the entry the top-level table names GPSInfo counts.
    EXPECT_FALSE(extract_gps(ExifDirectory{{0x9999, ExifValue{ExifDirectory{{2, good}, {4, good}}}}}).has_value());
}

// An integer under the GPSInfo tag, such as an offset that was not followed, must throw. An empty
// result would look the same as a photo without a position.
TEST(GpsPosition, AGpsEntryThatIsNotADirectoryIsAFailure) {
    EXPECT_THROW(extract_gps(ExifDirectory{{0x8825, ExifValue{std::int64_t{978}}}}), std::runtime_error);
}

TEST(DecodedMap, KeysByStandardNameOrNumberAndKeepsJsonForms) {
    // Covers each way a value can be carried: text, integers, ratios, byte strings, sequences and
    // a nested directory. Byte strings that contain zeros are built with an explicit length,
    // because a plain literal would end at the first zero.
    const ExifDirectory exif{
        {0x010F, text("Canon")},
        {0x0112, ExifValue{std::int64_t{6}}},
        {0x0102, ExifValue{ExifSequence{ExifValue{std::int64_t{8}}, ExifValue{std::int64_t{8}}}}},
        {0x8827, ExifValue{std::int64_t{200}}},
        {0xA002, ExifValue{std::int64_t{640}}},
        {999, text("unnamed")},
        {0x829A, ratio(10, 2500)},
        {0x829D, ratio(56, 10)},
        {0x9204, ratio(-1, 3)},
        {0x920A, ratio(50, 1)},
        {0x9202, ratio(5, 0)},
        {0x9000, ExifValue{ByteString{"0230"}}},
        {0x9101, ExifValue{ByteString{std::string("\x01\x02\x03\x00", 4)}}},
        {0x9286, ExifValue{ByteString{std::string("ASCII\0\0\0Hello", 13)}}},
        {0x9C9B, ExifValue{ByteString{std::string("T\0i\0t\0l\0e\0\0\0", 12)}}},
        {0xA432, ExifValue{ExifSequence{ratio(24, 1), ratio(70, 1), ratio(28, 10), ratio(28, 10)}}},
        {0x8825, ExifValue{ExifDirectory{{1, text("N")}, {2, dms(ratio(51, 1), ratio(30, 1), ratio(0, 1))}}}},
    };
    // Integers and lists of integers stay JSON numbers, while ratios become text. An exposure time
    // is reduced as a fraction, 10/2500 to 1/250; other ratios become decimals, 56/10 to 5.6 and
    // -1/3 to -0.3333, and a zero denominator is shown as it stands. UserComment loses its
    // eight-byte character code, XPTitle is read as UTF-16 without its closing zeros, and tag 999,
    // which has no name, is keyed by its number. The ratios in the GPS directory turn that whole
    // entry into one string.
    const Json expected = {
        {"Make", "Canon"},
        {"Orientation", 6},
        {"BitsPerSample", {8, 8}},
        {"ISOSpeedRatings", 200},
        {"ExifImageWidth", 640},
        {"999", "unnamed"},
        {"ExposureTime", "1/250"},
        {"FNumber", "5.6"},
        {"ExposureBiasValue", "-0.3333"},
        {"FocalLength", "50"},
        {"ApertureValue", "5/0"},
        {"ExifVersion", "0230"},
        {"ComponentsConfiguration", "1 2 3 0"},
        {"UserComment", "Hello"},
        {"XPTitle", "Title"},
        {"LensSpecification", "24, 70, 2.8, 2.8"},
        {"GPSInfo", "GPSLatitudeRef: N; GPSLatitude: 51, 30, 0"},
    };
    EXPECT_EQ(decode_exif_map(exif), expected);
}

// Counterpart of the GPSInfo string above: with no ratio or bytes inside, the directory remains an
// object. Its keys are then the tag numbers as decimal text, not names such as GPSLatitudeRef.
TEST(DecodedMap, AGpsDirectoryOfJsonValuesStaysAMapKeyedInDecimal) {
    const ExifDirectory exif{{0x8825, ExifValue{ExifDirectory{{1, text("N")}, {18, text("WGS-84")}}}}};
    EXPECT_EQ(decode_exif_map(exif), (Json{{"GPSInfo", {{"1", "N"}, {"18", "WGS-84"}}}}));
}

TEST(DecodedMap, LongBinaryDataShowsItsBeginningAndLength) {
    // Each byte is shown as two hex digits and a space. Only the beginning and the closing length
    // are checked, so the number of bytes shown before the cut may change without breaking this
    // test.
    const std::string rendered = render_exif_value(0x927C, ExifValue{ByteString{std::string(100, '\x01')}});
    EXPECT_EQ(rendered.substr(0, 6), "01 01 ");
    EXPECT_NE(rendered.find("... (100 bytes)"), std::string::npos);
}

// An item opens with a four-byte big-endian count of the bytes to skip before the TIFF header. In
// the first case the count 6 steps over the six bytes of Exif and its two zeros, and in the second
// 0 means the header follows at once. With no header to be found, or fewer than four bytes, the
// result is empty.
TEST(HeifExifItem, TheTiffHeaderSitsWhereTheItemSaysOrElseFirstInIt) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view item;
        std::string_view tiff;
    };
    // The sv suffix keeps the zero bytes inside the views. The first item is split after \x06
    // because a hex escape takes in every hex digit that follows, and the E of Exif is one.
    const Case cases[] = {
        {"\0\0\0\x06"
         "Exif\0\0MM\0*\0\0\0\x08"sv,
         "MM\0*\0\0\0\x08"sv},
        {"\0\0\0\0II*\0\x08\0\0\0"sv, "II*\0\x08\0\0\0"sv},
        // The count is wrong, or points past the item: the first header stands in.
        {"\0\0\0\0Exif\0\0MM\0*\0\0\0\x08"sv, "MM\0*\0\0\0\x08"sv},
        {"\0\0\0\x40II*\0\x08\0\0\0"sv, "II*\0\x08\0\0\0"sv},
        {"\0\0\0\0Exif\0\0"sv, ""sv},
        {"\0\0\0"sv, ""sv},
    };
    // The items are mostly unprintable, so a failure is identified by the item's size.
    for (const Case& c : cases) EXPECT_EQ(heif_exif_tiff(c.item), c.tiff) << c.item.size() << " bytes";
}

class ImageMetadata : public ::testing::Test {
protected:
    // The picture must be on disk before write_exif adds to it. An empty entry list leaves the
    // file as write_picture made it, which is how the tests get a photo without EXIF.
    std::filesystem::path photo(const std::string& name, const std::vector<ExifEntry>& entries) {
        const std::filesystem::path path = folder_.path() / name;
        write_picture(path, photo_like(64, 48, 1));
        if (!entries.empty()) write_exif(path, entries);
        return path;
    }

    TempDir folder_;
};

TEST_F(ImageMetadata, FillsTheRecordFromTheExifBlock) {
    // The tag written as 0x03e7 is 999 in decimal, so it must come back under the key 999. The GPS
    // entries repeat the north-west position of the GPS tests, with the altitude reference set to
    // below sea level.
    const auto path =
        photo("camera.jpg", {
                                {"Exif.Image.Make", Exiv2::asciiString, "Canon"},
                                {"Exif.Image.Model", Exiv2::asciiString, "Canon EOS 40D"},
                                {"Exif.Image.Software", Exiv2::asciiString, "GIMP 2.10"},
                                {"Exif.Image.XResolution", Exiv2::unsignedRational, "72/1"},
                                {"Exif.Image.0x03e7", Exiv2::asciiString, "unnamed"},
                                {"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2023:06:01 09:58:12"},
                                {"Exif.Photo.ExposureTime", Exiv2::unsignedRational, "1/160"},
                                {"Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, "N"},
                                {"Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, "51/1 30/1 0/1"},
                                {"Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, "W"},
                                {"Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, "0/1 7/1 30/1"},
                                {"Exif.GPSInfo.GPSAltitudeRef", Exiv2::unsignedByte, "1"},
                                {"Exif.GPSInfo.GPSAltitude", Exiv2::unsignedRational, "35/1"},
                            });
    const Json record = extract_image_metadata(path, Capabilities{});

    // The streamed text is evaluated only when the check fails, that is when the member exists; a
    // const Json must not be indexed with a missing key.
    EXPECT_FALSE(record.contains("error")) << record["error"];
    EXPECT_EQ(record["dimensions"], (Json{{"width", 64}, {"height", 48}}));
    EXPECT_TRUE(record["has_exif"]);
    const Json& fields = record["fields"];
    EXPECT_EQ(fields, record["raw"]);
    EXPECT_EQ(fields["Make"], "Canon");
    EXPECT_EQ(fields["999"], "unnamed");
    EXPECT_EQ(fields["ExposureTime"], "1/160");
    EXPECT_EQ(fields["XResolution"], "72");
    // The latitude and longitude hold ratios, so the directory is rendered as text here. The
    // position below must therefore come from the EXIF values themselves, not from this field.
    EXPECT_TRUE(fields["GPSInfo"].is_string());
    EXPECT_EQ(record["gps"], (Json{{"lat", 51.5}, {"lon", -0.125}, {"alt", -35.0}}));

    // Explained are listed names only, in the table's order; GPS rows never
    // show, since their tags sit inside the GPSInfo entry.
    std::vector<std::string> explained;
    for (const auto& [name, pair] : record["fields_explained"].items()) explained.push_back(name);
    // XResolution and 999 are in fields but have no explanation, so they are left out. The list is
    // not alphabetical, so the test also relies on Json keeping its members in insertion order.
    EXPECT_EQ(explained, (std::vector<std::string>{"Make", "Model", "Software", "DateTimeOriginal", "ExposureTime"}));
    EXPECT_EQ(record["fields_explained"]["Make"],
              (Json{{"value", "Canon"}, {"explanation", "Camera manufacturer (who made the device that took this)"}}));

    EXPECT_EQ(record["camera"], (Json{{"make", "Canon"}, {"model", "Canon EOS 40D"}, {"software", "GIMP 2.10"}}));
    // A date the photo lacks is an empty string, not a missing member, so readers can index all
    // three.
    EXPECT_EQ(record["dates"], (Json{{"original", "2023:06:01 09:58:12"}, {"modified", ""}, {"digitized", ""}}));
    // Camera and original date are present and there is no modification date to compare, so the
    // software is the only thing reported.
    EXPECT_EQ(record["stripping"], (Json{{"detected", true}, {"indicators", {edited("GIMP 2.10")}}}));
}

// A small picture is parsed from memory, a large one from its file; both
// give the same record.
TEST_F(ImageMetadata, ALargePictureIsReadFromItsFileLikeASmallOne) {
    const auto small = photo("small.jpg", {{"Exif.Image.Make", Exiv2::asciiString, "Canon"},
                                           {"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2023:06:01 09:58:12"},
                                           {"Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, "N"},
                                           {"Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, "51/1 30/1 0/1"},
                                           {"Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, "W"},
                                           {"Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, "0/1 7/1 30/1"}});
    // The same picture with 5 MiB after its end.
    const std::filesystem::path large = folder_.path() / "large.jpg";
    {
        // The inner block closes the stream, which flushes it, before the file is read below.
        std::ofstream out(large, std::ios::binary);
        out << testing::file_bytes(small) << std::string(std::size_t{5} << 20, '\0');
    }
    const Json small_record = extract_image_metadata(small, Capabilities{});
    const Json large_record = extract_image_metadata(large, Capabilities{});
    // Two records that failed in the same way would also be equal, so the small one is first shown
    // to be a real success.
    EXPECT_FALSE(small_record.contains("error"));
    EXPECT_EQ(small_record["camera"]["make"], "Canon");
    EXPECT_EQ(large_record, small_record);
}

// The same lack of EXIF is reported for a jpg name and passed over for a webp name. In both cases
// the maps are empty objects rather than null.
TEST_F(ImageMetadata, APhotoWithoutExifIsFlaggedByItsExtension) {
    const Json jpeg = extract_image_metadata(photo("plain.jpg", {}), Capabilities{});
    EXPECT_FALSE(jpeg.contains("error"));
    EXPECT_FALSE(jpeg["has_exif"]);
    EXPECT_EQ(jpeg["fields"], Json::object());
    EXPECT_EQ(jpeg["raw"], Json::object());
    EXPECT_EQ(jpeg["fields_explained"], Json::object());
    EXPECT_EQ(jpeg["stripping"], (Json{{"detected", true}, {"indicators", {kNoExif}}}));

    const std::filesystem::path webp = folder_.path() / "plain.webp";
    write_picture(webp, photo_like(64, 48, 2));
    const Json record = extract_image_metadata(webp, Capabilities{});
    EXPECT_FALSE(record.contains("error"));
    EXPECT_EQ(record["dimensions"], (Json{{"width", 64}, {"height", 48}}));
    EXPECT_EQ(record["stripping"], (Json{{"detected", false}, {"indicators", Json::array()}}));
}

TEST_F(ImageMetadata, ReadsExifFromPng) {
    const std::filesystem::path path = folder_.path() / "shot.png";
    write_picture(path, photo_like(32, 32, 3));
    write_exif(path, {{"Exif.Image.Model", Exiv2::asciiString, "Pixel 7"}});
    const Json record = extract_image_metadata(path, Capabilities{});
    EXPECT_EQ(record["camera"]["model"], "Pixel 7");
    // A model without any date gives the selective-strip indicator; the braces make a one-element
    // array of it.
    EXPECT_EQ(record["stripping"]["indicators"], Json{kCameraNoDates});
}

// Writers place the items of a HEIF file in different ways: by a base offset
// (as libheif does for a single picture), by an extent offset under a base
// offset field that holds 0 (as some cameras do), or with version 1 entries
// and a grid described in the meta box itself (libheif, for a size that is
// not a whole number of coding blocks). Each way leads to the EXIF.
TEST_F(ImageMetadata, ReadsExifFromHeifWhereverItsItemsArePlaced) {
    const std::string exif = testing::exif_block({
        {"Exif.Image.Make", Exiv2::asciiString, "Harbour Optics"},
        {"Exif.Image.Orientation", Exiv2::unsignedShort, "6"},
        {"Exif.Image.XResolution", Exiv2::unsignedRational, "72/1"},
        {"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2023:06:01 09:58:12"},
    });
    // The first two cases share this picture and its EXIF and differ only in how the offsets are
    // stored, so a difference between them points to the item lookup.
    const std::string square = testing::heif_with_exif(photo_like(64, 64, 4), exif);
    struct Case {
        const char* name;
        std::string bytes;
        int height;
    };
    const Case cases[] = {
        {"base-offsets.heic", square, 64},
        {"extent-offsets.heif", testing::with_zero_base_offset_fields(square), 64},
        {"grid.heic", testing::heif_with_exif(photo_like(64, 48, 4), exif), 48},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = folder_.path() / c.name;
        testing::write_file(path, c.bytes);
        // Not const: a missing member then reads as null instead of failing.
        Json record = extract_image_metadata(path, Capabilities{});
        EXPECT_FALSE(record.contains("error")) << c.name << ": " << record["error"];
        EXPECT_EQ(record["dimensions"], (Json{{"width", 64}, {"height", c.height}})) << c.name;
        EXPECT_TRUE(record["has_exif"]) << c.name;
        Json& raw = record["raw"];
        EXPECT_EQ(raw["Make"], "Harbour Optics") << c.name;
        // Orientation 6 stands for a quarter turn, yet the grid case still expects 64 by 48: the
        // value is reported and the dimensions are not swapped for it.
        EXPECT_EQ(raw["Orientation"], 6) << c.name;
        EXPECT_EQ(raw["XResolution"], "72") << c.name;
        EXPECT_EQ(record["fields_explained"]["Orientation"]["value"], 6) << c.name;
        EXPECT_EQ(record["camera"]["make"], "Harbour Optics") << c.name;
        EXPECT_EQ(record["dates"]["original"], "2023:06:01 09:58:12") << c.name;
        EXPECT_EQ(record["stripping"], (Json{{"detected", false}, {"indicators", Json::array()}})) << c.name;
    }
}

// HEIF files are not expected to carry EXIF the way a jpg is, so its absence leaves the stripping
// entry undetected.
TEST_F(ImageMetadata, AHeifWithoutExifHasNoneAndNoIndicator) {
    const std::filesystem::path path = folder_.path() / "plain.heic";
    testing::write_file(path, testing::heif_with_exif(photo_like(64, 64, 5), ""));
    const Json record = extract_image_metadata(path, Capabilities{});
    EXPECT_FALSE(record.contains("error"));
    EXPECT_FALSE(record["has_exif"]);
    EXPECT_EQ(record["raw"], Json::object());
    EXPECT_EQ(record["stripping"], (Json{{"detected", false}, {"indicators", Json::array()}}));
}

TEST_F(ImageMetadata, AHeifWhoseBoxesCannotBeReadIsAFailure) {
    const std::filesystem::path path = folder_.path() / "broken.heic";
    // A meta box that announces 16 bytes and ends after 12.
    using namespace std::string_literals;
    // The ftyp box is complete, 0x18 being its full 24 bytes, so the format is recognised and the
    // failure comes from the meta box after it.
    testing::write_file(path,
                        "\0\0\0\x18"
                        "ftypheic\0\0\0\0mif1heic\0\0\0\x10meta\0\0\0\0"s);
    // read_exif_map is called directly here, without extract_image_metadata around it, so the test
    // starts the imaging library itself and can see the exception.
    ASSERT_TRUE(init_imaging());
    try {
        read_exif_map(path, StillFormat::heif);
        FAIL() << "no failure";
    } catch (const std::runtime_error& failure) {
        // rfind with start 0 yields 0 only when the text begins with this sentence; whatever
        // follows it may vary.
        EXPECT_EQ(std::string(failure.what()).rfind("The picture's metadata cannot be read", 0), 0u) << failure.what();
    }
}

TEST_F(ImageMetadata, AFileThatIsNotAPictureGetsAnErrorAndNothingElse) {
    const std::filesystem::path path = folder_.path() / "letter.jpg";
    testing::write_file(path, "Dear investigator, this is not a photo.\n");
    Json record = extract_image_metadata(path, Capabilities{});
    ASSERT_TRUE(record.contains("error"));
    EXPECT_FALSE(record["error"].get<std::string>().empty());
    // With the error removed the record must equal an untouched one, which proves that nothing was
    // half filled.
    record.erase("error");
    Json expected = image_metadata_record();
    EXPECT_EQ(record, expected);
}

// Software stored as the number 7 makes the stripping check throw. The camera and fields were
// filled earlier and stay, while stripping still holds its defaults, so the steps of the
// extraction must keep this order.
TEST_F(ImageMetadata, AFailureKeepsWhatWasFilledBeforeIt) {
    const auto path = photo("odd.jpg", {{"Exif.Image.Make", Exiv2::asciiString, "Canon"},
                                        {"Exif.Image.Software", Exiv2::unsignedShort, "7"}});
    const Json record = extract_image_metadata(path, Capabilities{});
    ASSERT_TRUE(record.contains("error"));
    EXPECT_EQ(record["camera"]["make"], "Canon");
    EXPECT_EQ(record["fields"]["Software"], 7);
    EXPECT_EQ(record["stripping"], (Json{{"detected", false}, {"indicators", Json::array()}}));
}

// Missing imaging support is not an error: the record carries no error member, even though this
// photo does have EXIF.
TEST_F(ImageMetadata, WithoutTheImageLibraryTheDefaultsStay) {
    Capabilities without;
    without.has_imaging = false;
    EXPECT_EQ(extract_image_metadata(photo("camera.jpg", {{"Exif.Image.Make", Exiv2::asciiString, "Canon"}}), without),
              image_metadata_record());
}

}  // namespace
}  // namespace quill
