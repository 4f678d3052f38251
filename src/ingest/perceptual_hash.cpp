/*
 * Compares perceptual hashes written as hexadecimal text: the number of differing bits is turned
 * into a percentage of likeness.
 */
#include "ingest/perceptual_hash.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace quill {

void add_hashes_of_rgb(Json&, const cv::Mat&) {}

std::string phash_of_rgb(const cv::Mat&) { return ""; }

void add_image_hashes(Json&, const std::filesystem::path&, const Capabilities&) {}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<int> hash_distance(std::string_view first, std::string_view second) {
    // Without the second test, two empty texts would count as identical.
    if (first.size() != second.size() || first.empty()) return std::nullopt;
    int distance = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const int a = hex_value(first[i]);
        const int b = hex_value(second[i]);
        if (a < 0 || b < 0) return std::nullopt;
        // "a" against "3" is 1010 ^ 0011 = 1001, which adds 2.
        distance += std::popcount(static_cast<unsigned>(a ^ b));
    }
    return distance;
}

// The scale takes 64 bits as the full distance: 16 gives 75, and 64 or more gives 0.
double hash_similarity(int distance) { return std::max(0.0, 100.0 - distance * 100.0 / 64.0); }

}  // namespace quill
