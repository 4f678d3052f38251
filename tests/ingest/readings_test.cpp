/*
 * Checks how a photo's coded EXIF values are put into words, first by read_exif_readings on a file
 * and then through the readings route of an evidence item. Both tests use the same photo, written
 * with known codes, so each reading can be traced to its number. The route test also compares the
 * keys with the stored metadata and covers items without readings, which get an empty object and a
 * note, while an unknown id gets a 404.
 */
#include "ingest/readings.h"

#include <gtest/gtest.h>

#include "core/layout.h"
#include "ingest/exif_map.h"
#include "support/case_rows.h"
#include "support/pictures.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::file_part;
using testing::TempDir;
using testing::TestApp;

// A photo whose EXIF carries the codes that only a table makes readable.
std::string coded_photo(const std::filesystem::path& folder) {
    const auto path = folder / "coded.jpg";
    // The picture has to exist before its EXIF is written, since write_exif is given only the path
    // and the values.
    testing::write_picture(path, testing::photo_like(64, 48, 3));
    testing::write_exif(path, {{"Exif.Image.Make", Exiv2::asciiString, "Canon"},
                               {"Exif.Image.Orientation", Exiv2::unsignedShort, "6"},
                               {"Exif.Image.ResolutionUnit", Exiv2::unsignedShort, "2"},
                               {"Exif.Photo.ExposureProgram", Exiv2::unsignedShort, "1"},
                               {"Exif.Photo.MeteringMode", Exiv2::unsignedShort, "5"},
                               {"Exif.Photo.Flash", Exiv2::unsignedShort, "9"},
                               {"Exif.Photo.ColorSpace", Exiv2::unsignedShort, "1"},
                               {"Exif.Photo.WhiteBalance", Exiv2::unsignedShort, "1"},
                               {"Exif.Photo.ExposureTime", Exiv2::unsignedRational, "1/250"},
                               {"Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, "N"},
                               {"Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, "51/1 30/1 0/1"},
                               {"Exif.GPSInfo.GPSSpeed", Exiv2::unsignedRational, "17726/34601"}});
    // The photo also stays on disk as coded.jpg: one test reads that file, the other uploads these
    // bytes.
    return testing::file_bytes(path);
}

TEST(Readings, ExivReadsTheCodesInWordsKeyedLikeTheStoredMap) {
    TempDir folder;
    coded_photo(folder.path());
    const Json readings = read_exif_readings(folder.path() / "coded.jpg", StillFormat::jpeg);
    // The key is the last part of the EXIF name: Exif.Photo.MeteringMode with the code 5 is found
    // under MeteringMode.
    EXPECT_EQ(readings["MeteringMode"], "Multi-segment");
    EXPECT_EQ(readings["ExposureProgram"], "Manual");
    EXPECT_EQ(readings["Orientation"], "right, top");
    EXPECT_EQ(readings["ResolutionUnit"], "inch");
    EXPECT_EQ(readings["ColorSpace"], "sRGB");
    EXPECT_EQ(readings["WhiteBalance"], "Manual");
    // The code 9 is 1 + 8: the flash fired, and its mode was compulsory.
    EXPECT_EQ(readings["Flash"], "Yes, compulsory");
    EXPECT_EQ(readings["ExposureTime"], "1/250 s");
    // A GPS value without a reading keeps the stored map's text of it.
    EXPECT_EQ(readings["GPSInfo"], "GPSLatitudeRef: North; GPSLatitude: 51deg 30' 0\"; GPSSpeed: 0.5123");
    // A plain text is its own reading.
    EXPECT_FALSE(readings.contains("Make"));
}

TEST(Readings, TheRouteReadsTheStoredFileAndSaysWhyWhenItCannot) {
    TempDir folder;
    TestApp app;
    httplib::Client client = app.client();
    const Json uploaded = TestApp::json_of(client.Post(
        "/api/analyze", httplib::MultipartFormDataItems{file_part("file", "coded.jpg", coded_photo(folder.path()))}));
    const std::int64_t photo = uploaded["id"].get<std::int64_t>();
    const Json reply = TestApp::json_of(client.Get("/api/evidence/" + std::to_string(photo) + "/readings"));
    EXPECT_EQ(reply["evidence_id"], photo);
    EXPECT_EQ(reply["readings"]["MeteringMode"], "Multi-segment");
    EXPECT_EQ(reply["note"], "");
    // Every reading stands beside a value of the stored map.
    const Json detail = TestApp::json_of(client.Get("/api/evidence/" + std::to_string(photo)));
    for (const auto& [key, text] : reply["readings"].items()) EXPECT_TRUE(detail["metadata_json"].contains(key)) << key;

    // An imported item names no file here; a video has no EXIF; a stored
    // file that is no picture gives its failure in a sentence.
    const std::int64_t imported = testing::plant_evidence(app.settings(), {{"media_type", "image"}, {"file_path", "gone.jpg"}});
    const std::int64_t video = testing::plant_evidence(app.settings(), {{"media_type", "video"}});
    // The first bytes are those of a JPEG with an EXIF segment, but only text follows, so the
    // failure comes from reading the metadata and not from a file that is absent.
    testing::write_file(app.settings().upload_dir / "damaged.jpg", "\xFF\xD8\xFF\xE1 not a picture at all");
    const std::int64_t damaged =
        testing::plant_evidence(app.settings(), {{"media_type", "image"}, {"file_path", "damaged.jpg"}});
    const struct {
        std::int64_t id;
        const char* note_begins;
    } cases[] = {
        {imported, "The file of this item is not in the case"},
        {video, "Only a photo's EXIF values are read in words."},
        {damaged, "The picture's metadata cannot be read"},
    };
    for (const auto& c : cases) {
        const Json none = TestApp::json_of(client.Get("/api/evidence/" + std::to_string(c.id) + "/readings"));
        EXPECT_EQ(none["readings"], Json::object()) << c.id;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the note begins with this text. What follows it is left open.
        EXPECT_EQ(none["note"].get<std::string>().rfind(c.note_begins, 0), 0u) << none.dump();
    }
    // An unknown id is an error, unlike a known item that merely has nothing to read.
    const auto missing = client.Get("/api/evidence/999999/readings");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace quill
