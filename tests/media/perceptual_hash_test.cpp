#include "media/perceptual_hash.h"

#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>

#include "ingest/records.h"
#include "media/picture.h"
#include "support/pictures.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::photo_like;
using testing::TempDir;
using testing::write_picture;

constexpr const char* kKinds[] = {"phash", "dhash", "whash", "ahash"};

Json hashes_of_rgb(const cv::Mat& rgb) {
    Json hashes = hashes_record();
    add_hashes_of_rgb(hashes, rgb);
    return hashes;
}

Json hashes_of_file(const std::filesystem::path& path, Capabilities capabilities = {}) {
    Json hashes = hashes_record();
    add_image_hashes(hashes, path, capabilities);
    return hashes;
}

cv::Mat rgb_of(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

int distance(const Json& first, const Json& second, const char* kind) {
    return hash_distance(first[kind].get<std::string>(), second[kind].get<std::string>()).value_or(-1);
}

TEST(PerceptualHash, EveryKindIsSixteenLowercaseHexDigits) {
    const Json hashes = hashes_of_rgb(rgb_of(photo_like(300, 200, 1)));
    for (const char* kind : kKinds)
        EXPECT_TRUE(std::regex_match(hashes[kind].get<std::string>(), std::regex("[0-9a-f]{16}"))) << kind;
}

// Bits run row by row from the top left, the first bit the highest of the
// first digit: a picture dark on its left half and bright on its right sets
// the right four bits of every row.
TEST(PerceptualHash, BitsAreWrittenRowByRowFromTheTopLeft) {
    cv::Mat halves(64, 64, CV_8UC1, cv::Scalar(20));
    halves(cv::Rect(32, 0, 32, 64)).setTo(230);
    Json hashes = hashes_record();
    add_hashes_of_grey(hashes, halves);
    EXPECT_EQ(hashes["ahash"], "0f0f0f0f0f0f0f0f");
    EXPECT_EQ(hashes["whash"], "0f0f0f0f0f0f0f0f");

    cv::Mat ramp(64, 64, CV_8UC1);
    for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(x * 4);
    hashes = hashes_record();
    add_hashes_of_grey(hashes, ramp);
    EXPECT_EQ(hashes["dhash"], "ffffffffffffffff");
}

// Stored hashes are compared with those of later uploads, so the same
// pixels must keep giving the same bits. Sizes whose reductions have
// fractional scales, from pixels made by arithmetic alone.
TEST(PerceptualHash, FixedPixelsKeepTheirHashes) {
    struct Case {
        int width;
        int height;
        const char* hashes[4];  // phash, dhash, whash, ahash
    };
    const Case cases[] = {
        {160, 120, {"ab5d545c548955ab", "b6494bdb6dda49b6", "5a2da52da54bad52", "5a2d2d29a56b2d5a"}},
        {333, 201, {"d1726b5462712ad7", "c9b2498a2410b249", "1c396339b69c7961", "445a216736985a61"}},
        {1001, 613, {"80f02dce557aaa7a", "0080a90052a90002", "2a5aea52aaeb52aa", "007e55002a550000"}},
    };
    for (const Case& c : cases) {
        cv::Mat rgb(c.height, c.width, CV_8UC3);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>((x * x * 7 + y * 13 + x * y * 3) % 256),
                                                    static_cast<unsigned char>((x * 5 + y * y * 11) % 256),
                                                    static_cast<unsigned char>((x * y + 17 * y) % 256));
            }
        }
        const Json hashes = hashes_of_rgb(rgb);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(hashes[kKinds[k]], c.hashes[k]) << c.width << "x" << c.height << " " << kKinds[k];
    }
}

TEST(PerceptualHash, GreyscaleAndEqualChannelColourHashAlike) {
    cv::Mat grey;
    cv::cvtColor(photo_like(240, 160, 2), grey, cv::COLOR_BGR2GRAY);
    cv::Mat rgb;
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    Json from_grey = hashes_record();
    add_hashes_of_grey(from_grey, grey);
    EXPECT_EQ(from_grey, hashes_of_rgb(rgb));
    EXPECT_EQ(phash_of_rgb(rgb), from_grey["phash"]);
}

// The wavelet hash needs eight pixels on the shorter side; its failure keeps
// pHash and dHash, computed before it, and stops before aHash.
TEST(PerceptualHash, FirstFailureKeepsTheHashesMadeBeforeIt) {
    const Json hashes = hashes_of_rgb(rgb_of(photo_like(40, 5, 3)));
    EXPECT_EQ(hashes["phash"].get<std::string>().size(), 16u);
    EXPECT_EQ(hashes["dhash"].get<std::string>().size(), 16u);
    EXPECT_EQ(hashes["whash"], "");
    EXPECT_EQ(hashes["ahash"], "");
}

TEST(PerceptualHash, WrongPixelsGiveNoHashes) {
    EXPECT_EQ(hashes_of_rgb(cv::Mat()), hashes_record());
    EXPECT_EQ(hashes_of_rgb(cv::Mat(32, 32, CV_16UC3, cv::Scalar(0))), hashes_record());
    EXPECT_EQ(phash_of_rgb(cv::Mat()), "");
}

// A photo re-encoded at JPEG quality 70 or scaled to half its size stays
// close; an unrelated photo is far.
TEST(PerceptualHash, BehavesLikeAPerceptualHash) {
    TempDir folder;
    const cv::Mat original = photo_like(1200, 800, 4);
    write_picture(folder.path() / "original.png", original);
    write_picture(folder.path() / "quality70.jpg", original, 70);
    cv::Mat half;
    cv::resize(original, half, cv::Size(600, 400), 0, 0, cv::INTER_AREA);
    write_picture(folder.path() / "half.png", half);
    write_picture(folder.path() / "other.png", photo_like(1200, 800, 5));

    const Json base = hashes_of_file(folder.path() / "original.png");
    EXPECT_LE(distance(base, hashes_of_file(folder.path() / "quality70.jpg"), "phash"), 4);
    EXPECT_LE(distance(base, hashes_of_file(folder.path() / "half.png"), "phash"), 4);
    EXPECT_GE(distance(base, hashes_of_file(folder.path() / "other.png"), "phash"), 16);
}

// Large JPEGs are decoded reduced; their hashes stay within two bits of
// those of the fully decoded picture.
TEST(PerceptualHash, ReducedDecodeStaysCloseToTheFullDecode) {
    TempDir folder;
    const std::filesystem::path path = folder.path() / "large.jpg";
    write_picture(path, photo_like(3000, 2000, 6), 90);
    const Json reduced = hashes_of_file(path);
    const Json full = hashes_of_rgb(rgb_of(cv::imread(path.string(), cv::IMREAD_COLOR)));
    for (const char* kind : kKinds) EXPECT_LE(distance(reduced, full, kind), 2) << kind;
}

// A picture held in memory is hashed where it lies; the hashes are those of
// the same pixels computed through the image library, alpha or not.
TEST(PerceptualHash, APictureInMemoryHashesAsThroughTheImageLibrary) {
    ASSERT_TRUE(init_imaging());
    const cv::Mat rgb = rgb_of(photo_like(240, 180, 4));
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::Mat alpha(rgb.rows, rgb.cols, CV_8UC1, cv::Scalar(77));
    cv::Mat grey_alpha, rgba;
    cv::merge(std::vector<cv::Mat>{grey, alpha}, grey_alpha);
    cv::merge(std::vector<cv::Mat>{rgb, alpha}, rgba);
    for (const cv::Mat& pixels : {grey, grey_alpha, rgb, rgba}) {
        SCOPED_TRACE(pixels.channels());
        const std::size_t size = pixels.total() * pixels.elemSize();
        auto* copy = static_cast<unsigned char*>(g_malloc(size));
        std::memcpy(copy, pixels.data, size);
        const std::optional<vips::VImage> made = picture_in_memory(copy, size, pixels.cols, pixels.rows, pixels.channels());
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(copy, nullptr);
        const vips::VImage& resident = *made;
        ASSERT_NE(resident_pixels(resident), nullptr);
        // A copy is computed on demand, and so read through the library.
        const vips::VImage computed = resident.copy();
        ASSERT_EQ(resident_pixels(computed), nullptr);
        Json in_place = hashes_record();
        Json through_library = hashes_record();
        add_picture_hashes(in_place, resident, Capabilities{});
        add_picture_hashes(through_library, computed, Capabilities{});
        EXPECT_EQ(in_place, through_library);
        EXPECT_EQ(in_place["phash"].get<std::string>().size(), 16u);
    }
}

// The content decides, not the name: a JPEG under another extension is
// hashed, a text under a picture's extension is not.
TEST(PerceptualHash, FilesAreRecognisedByContent) {
    TempDir folder;
    write_picture(folder.path() / "picture.jpg", photo_like(200, 150, 7));
    std::filesystem::rename(folder.path() / "picture.jpg", folder.path() / "picture.dat");
    testing::write_file(folder.path() / "notes.png", "just some text, not a picture\n");

    const Json picture = hashes_of_file(folder.path() / "picture.dat");
    for (const char* kind : kKinds) EXPECT_EQ(picture[kind].get<std::string>().size(), 16u) << kind;
    EXPECT_EQ(hashes_of_file(folder.path() / "notes.png"), hashes_record());
    EXPECT_EQ(hashes_of_file(folder.path() / "missing.png"), hashes_record());
}

TEST(PerceptualHash, MissingCapabilitiesLeaveEveryHashEmpty) {
    TempDir folder;
    write_picture(folder.path() / "picture.png", photo_like(120, 90, 8));
    Capabilities no_hashing;
    no_hashing.has_perceptual_hash = false;
    Capabilities no_imaging;
    no_imaging.has_imaging = false;
    EXPECT_EQ(hashes_of_file(folder.path() / "picture.png", no_hashing), hashes_record());
    EXPECT_EQ(hashes_of_file(folder.path() / "picture.png", no_imaging), hashes_record());
}

TEST(HashDistance, CountsDifferingBitsOfEqualLengthHexTexts) {
    struct Case {
        std::string first;
        std::string second;
        std::optional<int> distance;
    };
    const Case cases[] = {
        {"cedbd88c49eaf808", "cedbd88c49eaf808", 0},
        {"cedbd88c49eaf808", "cedbd88c49eaf809", 1},
        {"0000000000000000", "00000000000003ff", 10},
        {"0000000000000000", "ffffffffffffffff", 64},
        {"ABCDEF0000000000", "abcdef0000000000", 0},
        {"cedbd88c49eaf80g", "cedbd88c49eaf808", std::nullopt},
        {"cedbd88c49eaf808", std::string(64, '0'), std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(hash_distance(c.first, c.second), c.distance) << c.first << " " << c.second;
}

TEST(HashDistance, SimilarityIsTheShareOfEqualBits) {
    EXPECT_DOUBLE_EQ(hash_similarity(0), 100.0);
    EXPECT_DOUBLE_EQ(hash_similarity(1), 98.4375);
    EXPECT_DOUBLE_EQ(hash_similarity(10), 84.375);
    EXPECT_DOUBLE_EQ(hash_similarity(64), 0.0);
    EXPECT_DOUBLE_EQ(hash_similarity(70), 0.0);
}

}  // namespace
}  // namespace quill
