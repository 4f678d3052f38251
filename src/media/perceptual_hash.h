// Perceptual hashes (pHash, dHash, wHash, aHash at 64 bits), their text form,
// distance and similarity. One implementation makes every hash compared: the
// pixels of photos and of video frames all end up in add_hashes_of_grey.
#pragma once

#include <filesystem>
#include "core/json.h"
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vips/vips8>

#include "core/settings.h"

namespace quill {


// Computes pHash, dHash, wHash and aHash, in that order, of an 8-bit RGB
// picture (CV_8UC3, red first), writing each into `hashes` as soon as it is
// made; a failure leaves the rest empty. Every hash that is ever compared is
// made here: photos, video frames, sample frames.
void add_hashes_of_rgb(Json& hashes, const cv::Mat& rgb);

// The same from 8-bit greyscale pixels (CV_8UC1), which is what the four
// algorithms read once colour has been reduced to luma.
void add_hashes_of_grey(Json& hashes, const cv::Mat& grey);

// The pHash alone of an 8-bit RGB picture, or "" on failure.
std::string phash_of_rgb(const cv::Mat& rgb);

// Fills phash, dhash, whash and ahash of a hashes record from a still picture
// recognised by its content, whatever its name; decodes at a reduced size
// where the format allows. Never throws.
void add_image_hashes(Json& hashes, const std::filesystem::path& file_path, const Capabilities& capabilities);

// The same from a picture already decoded by decode_still_picture (none when
// it could not be decoded), so that ingest decodes each photo only once.
void add_picture_hashes(Json& hashes, const std::optional<vips::VImage>& picture, const Capabilities& capabilities);

// Fills the four hashes from the 11th frame of a video.
void add_video_hashes(Json& hashes, const std::filesystem::path& file_path, const Capabilities& capabilities);

// The number of differing bits of two hash texts; none when either is not
// hexadecimal or their bit lengths differ.
std::optional<int> hash_distance(std::string_view first, std::string_view second);

// max(0, 100 - distance * 100 / 64).
double hash_similarity(int distance);

}  // namespace quill
