// Batches of photos analysed side by side: rows in form order, each exactly
// as a single upload makes it, and failures that stop where a batch ingested
// one file after the other would stop.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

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

// A photo as the form sends it. The bytes are held in memory, so a fixture does not depend on the
// temporary folder it was made in.
struct Fixture {
    std::string name;
    std::string bytes;
};

// Photos of different content and formats, with a damaged JPEG in the middle.
std::vector<Fixture> batch_fixtures() {
    TempDir folder;
    auto made = [&](const std::string& name, const cv::Mat& pixels) {
        const std::filesystem::path path = folder.path() / name;
        write_picture(path, pixels);
        return path;
    };
    const std::filesystem::path camera = made("camera.jpg", photo_like(640, 480, 1));
    // The metadata must be in the file before its bytes are read for the list below. The position
    // is 33 degrees 52 minutes south, about -33.8667, and 151 degrees 12 minutes 30 seconds east,
    // about 151.2083; the letters S and E carry the sign.
    write_exif(camera, {{"Exif.Image.Make", Exiv2::asciiString, "Canon"},
                        {"Exif.Image.Software", Exiv2::asciiString, "GIMP 2.10"},
                        {"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2024:05:01 10:00:00"},
                        {"Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, "S"},
                        {"Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, "33/1 52/1 0/1"},
                        {"Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, "E"},
                        {"Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, "151/1 12/1 30/1"}});
    cv::Mat grey;
    // Gives the picture a single channel, so the batch also holds a JPEG without colour.
    cv::cvtColor(photo_like(300, 900, 2), grey, cv::COLOR_BGR2GRAY);
    const std::string whole = file_bytes(made("whole.jpg", photo_like(800, 600, 3)));

    // The order matters to the tests: camera.jpg must be first for the metadata checks, and
    // scan.jpg fourth, so that three files come before the refused one and two after it.
    return {
        {"camera.jpg", file_bytes(camera)},
        {"portrait.png", file_bytes(made("portrait.png", photo_like(360, 640, 4)))},
        {"damaged.jpg", whole.substr(0, 400)},
        {"scan.jpg", file_bytes(made("scan.jpg", grey))},
        {"wide.webp", file_bytes(made("wide.webp", photo_like(1200, 400, 5)))},
        {"small.jpg", file_bytes(made("small.jpg", photo_like(200, 150, 6)))},
    };
}

Json evidence_rows(const TestApp& app) {
    // Ids grow as rows are inserted, so sorting by them gives the order of ingestion. The tests
    // find rows by index and depend on this.
    return get_db(app.settings().db_path, Access::read,
                  [](Db& db) { return query_rows(db, "SELECT * FROM evidence ORDER BY id"); });
}

std::optional<std::string> thumbnail_of(const TestApp& app, const Json& row) {
    // Thumbnails are named after the row id. An absent file gives no value, which keeps it apart
    // from a file that is there but empty.
    const std::filesystem::path path = app.settings().thumb_dir / (std::to_string(row["id"].get<int>()) + ".jpg");
    if (!std::filesystem::exists(path)) return std::nullopt;
    return file_bytes(path);
}

// The columns that come from the file rather than from the moment or the id.
Json analysed_columns(Json row) {
    // The row is taken by value, so the caller's row keeps these columns; the tests still need its
    // id to find the thumbnail.
    for (const char* key : {"id", "file_path", "added_at"}) row.erase(key);
    return row;
}

TEST(BatchIngest, RowsFollowTheFormAndEqualThoseOfSingleUploads) {
    const std::vector<Fixture> fixtures = batch_fixtures();
    // A new app starts with an empty table, which is why the ids in the reply can be expected to
    // run from 1.
    TestApp app;
    auto client = app.client();

    httplib::MultipartFormDataItems form;
    // The PNG and WebP files are also sent as image/jpeg. The single uploads do the same, so the
    // declared type cannot cause a difference between the two.
    for (const Fixture& fixture : fixtures) form.push_back(file_part("files", fixture.name, fixture.bytes, "image/jpeg"));
    const auto batch = client.Post("/api/analyze/batch", form);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->status, 200) << batch->body;
    const Json reply = TestApp::json_of(batch);
    ASSERT_EQ(reply["count"], fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        EXPECT_EQ(reply["results"][i]["id"], i + 1);
        EXPECT_EQ(reply["results"][i]["file_name"], fixtures[i].name);
    }

    // The single uploads come after the batch and in the same order, which puts their rows behind
    // all those of the batch.
    for (const Fixture& fixture : fixtures) {
        const auto single = client.Post(
            "/api/analyze", httplib::MultipartFormDataItems{file_part("file", fixture.name, fixture.bytes, "image/jpeg")});
        ASSERT_TRUE(single);
        ASSERT_EQ(single->status, 200) << single->body;
    }

    const Json rows = evidence_rows(app);
    // Asserted rather than expected, since the loop below indexes rows up to this count.
    ASSERT_EQ(rows.size(), 2 * fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(fixtures[i].name);
        const Json& in_batch = rows[i];
        // With six fixtures, the batch row at index 3 is compared with the single row at index 9,
        // both made from scan.jpg.
        const Json& alone = rows[fixtures.size() + i];
        EXPECT_EQ(in_batch["file_name"], fixtures[i].name);
        EXPECT_EQ(analysed_columns(in_batch), analysed_columns(alone));
        // Two missing thumbnails count as equal, so the check at the end of the loop is needed to
        // tell that the right ones exist.
        EXPECT_EQ(thumbnail_of(app, in_batch), thumbnail_of(app, alone));
        const bool damaged = fixtures[i].name == "damaged.jpg";
        EXPECT_EQ(in_batch["phash"] == "", damaged) << "only the damaged photo lacks hashes";
        EXPECT_EQ(thumbnail_of(app, in_batch).has_value(), !damaged);
    }
    // Fixed values for the first photo, because the comparison above would also pass if both ways
    // of uploading lost the metadata.
    EXPECT_EQ(rows[0]["camera_make"], "Canon");
    EXPECT_EQ(rows[0]["has_gps"], 1);
    EXPECT_EQ(rows[0]["stripping_detected"], 1);
}

// A file whose row is refused stops the batch there: the files before it
// are fully ingested, it keeps its stored copy without a row, and no file
// after it keeps anything, although they may have been analysed already.
TEST(BatchIngest, AFailureStopsTheBatchAtThatFile) {
    const std::vector<Fixture> fixtures = batch_fixtures();
    TestApp app;
    get_db(app.settings().db_path, Access::write, [](Db& db) {
        // ABORT makes the INSERT fail with an error, for this one file name only. The trigger has
        // to be in place before the upload.
        execute(db,
                "CREATE TRIGGER refuse_scan BEFORE INSERT ON evidence WHEN NEW.file_name = 'scan.jpg' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    auto client = app.client();
    httplib::MultipartFormDataItems form;
    for (const Fixture& fixture : fixtures) form.push_back(file_part("files", fixture.name, fixture.bytes));
    const auto result = client.Post("/api/analyze/batch", form);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);

    const Json rows = evidence_rows(app);
    // camera.jpg, portrait.png and damaged.jpg have rows. The damaged photo gets a row without a
    // thumbnail and does not stop the batch.
    ASSERT_EQ(rows.size(), 3u);
    // Starts with the refused file, whose stored copy stays although it has no row; the loop adds
    // the three files before it.
    std::set<std::string> expected_uploads{"scan.jpg"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["file_name"], fixtures[i].name);
        EXPECT_EQ(thumbnail_of(app, rows[i]).has_value(), fixtures[i].name != "damaged.jpg");
        expected_uploads.insert(fixtures[i].name);
    }
    // A directory is listed in no fixed order, so the names are collected in a set. Finding
    // wide.webp or small.jpg here would fail the test.
    std::set<std::string> uploads;
    for (const auto& entry : std::filesystem::directory_iterator(app.settings().upload_dir)) {
        const std::string stored = entry.path().filename().string();
        // Stored names carry a prefix in front of the uploaded name. Just the length of the sample
        // text is used, 23 characters, so its digits do not matter; a stored name shorter than
        // that would make substr throw.
        uploads.insert(stored.substr(std::string("20260101_000000_000000_").size()));
    }
    EXPECT_EQ(uploads, expected_uploads);
}

}  // namespace
}  // namespace quill
