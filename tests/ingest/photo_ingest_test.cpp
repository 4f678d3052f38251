/*
 * Uploads pictures to a test service and follows the result through the JSON reply, the evidence
 * row and the thumbnail. Every test starts from the same generated JPEG with planted EXIF tags,
 * sent whole, cut short, under another extension or to a service that lacks a capability. The id
 * in the reply leads to the row and to the thumbnail, which is named after it. The failing cases
 * matter as much as the good one: the upload still succeeds, and only the part that could not be
 * worked out is empty or absent.
 */
#include <gtest/gtest.h>

#include <regex>

#include "store/db.h"
#include "support/pictures.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::file_bytes;
using testing::file_part;
using testing::photo_like;
using testing::TempDir;
using testing::TestApp;
using testing::write_exif;
using testing::write_picture;

constexpr const char* kKinds[] = {"phash", "dhash", "whash", "ahash"};

// The picture must exist before the tags can be added to it. The bytes are returned, so the same
// content can be uploaded under different names or cut short.
std::string jpeg_with_exif(const TempDir& folder) {
    const std::filesystem::path path = folder.path() / "camera.jpg";
    write_picture(path, photo_like(640, 480, 1));
    write_exif(path, {{"Exif.Image.Make", Exiv2::asciiString, "NIKON"},
                      {"Exif.Image.Model", Exiv2::asciiString, "COOLPIX P6000"},
                      {"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2008:10:22 16:28:39"},
                      {"Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, "N"},
                      {"Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, "43/1 28/1 2814/1000"},
                      {"Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, "E"},
                      {"Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, "11/1 53/1 0/1"}});
    return file_bytes(path);
}

Json upload(const TestApp& app, const std::string& name, const std::string& bytes) {
    auto client = app.client();
    const auto result = client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", name, bytes)});
    // EXPECT is used because ASSERT needs a function that returns void. Hence the explicit return
    // of null when no response came, before the result is dereferenced.
    EXPECT_TRUE(result);
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << result->body;
    return TestApp::json_of(result);
}

Json evidence_row(const TestApp& app, std::int64_t id) {
    return get_db(app.settings().db_path, Access::read, [&](Db& db) {
        return query_row(db, "SELECT * FROM evidence WHERE id=?", id);
    });
}

TEST(PhotoIngest, APhotoGetsItsHashesMetadataRowAndThumbnail) {
    TestApp app;
    TempDir folder;
    const Json reply = upload(app, "camera.jpg", jpeg_with_exif(folder));
    const std::int64_t id = reply["id"];

    for (const char* kind : kKinds) {
        // Each hash is 64 bits, written as exactly 16 lower-case digits; regex_match has to cover
        // the whole string, so a longer value fails too.
        EXPECT_TRUE(std::regex_match(reply["hashes"][kind].get<std::string>(), std::regex("[0-9a-f]{16}"))) << kind;
    }
    const Json& metadata = reply["metadata"];
    EXPECT_EQ(metadata["dimensions"], (Json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(metadata["camera"]["make"], "NIKON");
    EXPECT_TRUE(metadata["fields_explained"].contains("Model"));

    const Json row = evidence_row(app, id);
    EXPECT_EQ(row["phash"], reply["hashes"]["phash"]);
    EXPECT_EQ(row["has_exif"], 1);
    EXPECT_EQ(row["has_gps"], 1);
    // The tags give 43 degrees, 28 minutes and 2814/1000 seconds: 43 + 28/60 + 2.814/3600 =
    // 43.4674483. North keeps the sign positive.
    EXPECT_NEAR(row["gps_lat"].get<double>(), 43.4674483, 1e-6);
    EXPECT_EQ(row["camera_model"], "COOLPIX P6000");
    // The column holds only the raw part of the metadata, as text. It is parsed first so that
    // spacing plays no part in the comparison.
    EXPECT_EQ(Json::parse(row["metadata_json"].get<std::string>()), metadata["raw"]);
    EXPECT_EQ(row["stripping_detected"], 0);
    EXPECT_EQ(row["stripping_indicators"], "[]");

    auto client = app.client();
    const auto thumbnail = client.Get("/thumbnails/" + std::to_string(id) + ".jpg");
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->status, 200);
    // FF D8 FF are the first bytes of a JPEG file, so the body is a picture and not an error page
    // with status 200.
    EXPECT_EQ(thumbnail->body.substr(0, 3), "\xFF\xD8\xFF");
}

// Damaged and hostile files still answer 200 with the defaults, an error
// entry and empty hashes, and the service goes on serving.
TEST(PhotoIngest, DamagedPicturesAnswerWithTheirError) {
    TestApp app;
    TempDir folder;
    const std::string whole = jpeg_with_exif(folder);
    // Plain text, a JPEG that ends after 30 bytes, a RIFF header and an empty file. The header
    // claims sizes of 2147483647 bytes in a file of 28, so a reader that trusts them would run far
    // past the end. Its literal is split because the A of AVI would otherwise be read as another
    // digit of the escape before it.
    const std::string cases[] = {
        "not a photo at all",
        whole.substr(0, 30),
        std::string("RIFF\xFF\xFF\xFF\x7F" "AVI LIST\xFF\xFF\xFF\x7F" "hdrlavih", 28),
        "",
    };
    for (const std::string& bytes : cases) {
        const Json reply = upload(app, "broken.jpg", bytes);
        EXPECT_TRUE(reply["metadata"].contains("error")) << reply.dump();
        EXPECT_EQ(reply["hashes"]["phash"], "");
        // No thumbnail may appear under the id of a picture that could not be read.
        EXPECT_FALSE(std::filesystem::exists(app.settings().thumb_dir / (reply["id"].dump() + ".jpg")));
    }
    EXPECT_EQ(upload(app, "fine.jpg", whole)["metadata"]["camera"]["make"], "NIKON");
}

TEST(PhotoIngest, AnOtherFileThatIsAPictureIsHashedButNotDescribed) {
    TestApp app;
    TempDir folder;
    // The same bytes count as an image when they are named camera.jpg, so the extension decides
    // the media type. The perceptual hashes depend on the content and are still filled in.
    const Json reply = upload(app, "camera.data", jpeg_with_exif(folder));
    EXPECT_EQ(reply["media_type"], "other");
    EXPECT_EQ(reply["metadata"], Json::object());
    for (const char* kind : kKinds) EXPECT_EQ(reply["hashes"][kind].get<std::string>().size(), 16u) << kind;
    EXPECT_FALSE(std::filesystem::exists(app.settings().thumb_dir / (reply["id"].dump() + ".jpg")));
}

TEST(PhotoIngest, MissingCapabilitiesGiveThePartsFallbacks) {
    TempDir folder;
    const std::string bytes = jpeg_with_exif(folder);

    Capabilities no_imaging = testing::all_capabilities();
    no_imaging.has_imaging = false;
    TestApp without_imaging(no_imaging);
    Json reply = upload(without_imaging, "camera.jpg", bytes);
    Json defaults = Json::parse(R"({"type":"image","fields":{},"fields_explained":{},"gps":null,
        "camera":{"make":"","model":"","software":""},"dates":{"original":"","modified":"","digitized":""},
        "dimensions":{"width":0,"height":0},"stripping":{"detected":false,"indicators":[]},"raw":{},
        "has_exif":false})");
    // Comparing the text is stricter than comparing values, as 0 and 0.0 would differ. The exact
    // match also shows that there is no error entry: a missing capability is not reported as a
    // damaged file.
    EXPECT_EQ(reply["metadata"].dump(), defaults.dump());
    EXPECT_EQ(reply["hashes"]["phash"], "");
    EXPECT_FALSE(std::filesystem::exists(without_imaging.settings().thumb_dir / (reply["id"].dump() + ".jpg")));

    // Only the perceptual hashes are switched off here, so the camera data and the thumbnail must
    // still be produced.
    Capabilities no_hashing = testing::all_capabilities();
    no_hashing.has_perceptual_hash = false;
    TestApp without_hashing(no_hashing);
    reply = upload(without_hashing, "camera.jpg", bytes);
    for (const char* kind : kKinds) EXPECT_EQ(reply["hashes"][kind], "") << kind;
    EXPECT_EQ(reply["metadata"]["camera"]["make"], "NIKON");
    EXPECT_TRUE(std::filesystem::exists(without_hashing.settings().thumb_dir / (reply["id"].dump() + ".jpg")));
}

}  // namespace
}  // namespace quill
