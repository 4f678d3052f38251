// Files that pose as pictures, through every reader ingest hands a photo to.
#include <gtest/gtest.h>

#include "ingest/image_metadata.h"
#include "ingest/records.h"
#include "ingest/thumbnail.h"
#include "media/perceptual_hash.h"
#include "media/picture.h"
#include "support/pictures.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::photo_like;
using testing::TempDir;
using testing::write_file;
using testing::write_picture;

// The thumbnail as ingest makes it: from the picture decoded once.
bool write_thumbnail(const std::filesystem::path& path, const std::filesystem::path& base) {
    const Settings settings = testing::settings_in(base, Capabilities{});
    return generate_thumbnail(settings, path, 1, "image", decode_still_picture(path, settings.capabilities));
}

// A video fragment under a picture's name is never handed to a picture or
// metadata reader: some of them loop for ever on truncated video data.
TEST(HostilePicture, VideoDataNamedLikeAPhotoIsRefusedAtOnce) {
    TempDir folder;
    const std::filesystem::path path = folder.path() / "clip.jpg";
    write_file(path, std::string("RIFF\xFF\xFF\xFF\x7F"
                                 "AVI LIST\xFF\xFF\xFF\x7F"
                                 "hdrlavih",
                                 28) +
                         std::string(40, '\x01'));

    const Json metadata = extract_image_metadata(path, Capabilities{});
    ASSERT_TRUE(metadata.contains("error"));
    EXPECT_EQ(metadata["dimensions"], (Json{{"width", 0}, {"height", 0}}));
    EXPECT_EQ(metadata["stripping"]["indicators"], Json::array());
    Json hashes = hashes_record();
    add_image_hashes(hashes, path, Capabilities{});
    EXPECT_EQ(hashes, hashes_record());
    EXPECT_FALSE(write_thumbnail(path, folder.path()));
}

// Bitmaps go through OpenCV's decoder, since libvips keeps its general
// delegate loader blocked.
TEST(HostilePicture, BitmapsDecodeForEveryUse) {
    TempDir folder;
    const std::filesystem::path path = folder.path() / "scan.bmp";
    write_picture(path, photo_like(320, 240, 2));

    const Json metadata = extract_image_metadata(path, Capabilities{});
    EXPECT_FALSE(metadata.contains("error"));
    EXPECT_EQ(metadata["dimensions"], (Json{{"width", 320}, {"height", 240}}));
    Json hashes = hashes_record();
    add_image_hashes(hashes, path, Capabilities{});
    EXPECT_EQ(hashes["ahash"].get<std::string>().size(), 16u);
    EXPECT_TRUE(write_thumbnail(path, folder.path()));
}

}  // namespace
}  // namespace quill
