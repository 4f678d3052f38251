#include "media/perceptual_hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "core/analysis.h"
#include "media/picture.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kHashSide = 8;
constexpr int kPhashSide = 32;  // the DCT input: hash side times the high-frequency factor 4
// The wavelet hash works on the largest power-of-two square that fits the
// picture, up to this side: its low band is an average over blocks of that
// square, which a larger square no longer changes in any bit that counts.
constexpr int kLargestWaveletSide = 256;
static_assert(kReducedShorterSide >= kLargestWaveletSide,
              "A reduced decode must keep the pixels of the largest wavelet square.");

using Bits = std::array<bool, kHashSide * kHashSide>;

std::string hex_of(const Bits& bits) {
    std::array<unsigned char, 8> bytes{};
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) bytes[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
    }
    return to_hex(bytes.data(), bytes.size());
}

// Luma with the ITU-R 601 weights in 16-bit fixed point, rounded: the usual
// RGB-to-greyscale reduction of the published hash implementations.
cv::Mat grey_of_rgb(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3) throw std::invalid_argument("The picture is not 8-bit RGB.");
    cv::Mat grey(rgb.rows, rgb.cols, CV_8UC1);
    for (int y = 0; y < rgb.rows; ++y) {
        const auto* in = rgb.ptr<cv::Vec3b>(y);
        auto* out = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgb.cols; ++x) {
            out[x] = static_cast<std::uint8_t>((in[x][0] * 19595 + in[x][1] * 38470 + in[x][2] * 7471 + 0x8000) >> 16);
        }
    }
    return grey;
}

// sinc(x) sinc(x / 3) with one sine: sin(3t) = sin t (3 - 4 sin^2 t).
double lanczos3(double x) {
    if (x < -3.0 || x >= 3.0) return 0.0;
    if (x == 0.0) return 1.0;
    const double third = x * std::numbers::pi / 3.0;
    const double sine = std::sin(third);
    return sine * (3.0 - 4.0 * sine * sine) * sine / (3.0 * third * third);
}

// One output sample's window of input samples with fixed-point weights.
struct Window {
    int first = 0;
    std::vector<std::int32_t> weights;
};

constexpr int kPrecisionBits = 32 - 8 - 2;

// Antialiasing Lanczos-3 resampling along one axis: when shrinking, the
// kernel is stretched by the scale so that every input sample contributes.
std::vector<Window> windows(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    std::vector<Window> result(static_cast<std::size_t>(out_size));
    std::vector<double> weights;
    // A window's weights depend only on where its center lies from its first
    // sample and on how many samples it has. Both differences are exact (small
    // whole numbers less multiples of a power of two), so a window that
    // repeats an earlier one's offset and length has exactly its weights:
    // with a scale such as 5 or 3.75 most windows do, and take no sines.
    std::map<std::pair<double, int>, std::size_t> earlier;
    for (int out = 0; out < out_size; ++out) {
        const double center = (out + 0.5) * scale;
        const int first = std::max(0, static_cast<int>(center - support + 0.5));
        const int last = std::min(in_size, static_cast<int>(center + support + 0.5));
        const auto [found, added] = earlier.try_emplace({center - first, last - first}, static_cast<std::size_t>(out));
        if (!added) {
            result[static_cast<std::size_t>(out)] = Window{first, result[found->second].weights};
            continue;
        }
        weights.clear();
        double total = 0.0;
        for (int in = first; in < last; ++in) {
            const double weight = lanczos3((in - center + 0.5) / filter_scale);
            weights.push_back(weight);
            total += weight;
        }
        Window& window = result[static_cast<std::size_t>(out)];
        window.first = first;
        for (double weight : weights) {
            const double normalised = total != 0.0 ? weight / total : weight;
            window.weights.push_back(static_cast<std::int32_t>(std::lround(normalised * (1 << kPrecisionBits))));
        }
    }
    return result;
}

std::uint8_t clip8(std::int32_t accumulated) {
    const std::int32_t value = accumulated >> kPrecisionBits;
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Resamples 8-bit greyscale to width x height, horizontally then vertically,
// rounding to 8 bits after each pass as the published implementations do.
cv::Mat resample(const cv::Mat& grey, int width, int height) {
    cv::Mat current = grey;
    if (width != current.cols) {
        const std::vector<Window> across = windows(current.cols, width);
        cv::Mat next(current.rows, width, CV_8UC1);
        for (int y = 0; y < current.rows; ++y) {
            const auto* in = current.ptr<std::uint8_t>(y);
            auto* out = next.ptr<std::uint8_t>(y);
            for (int x = 0; x < width; ++x) {
                const Window& window = across[static_cast<std::size_t>(x)];
                std::int32_t sum = 1 << (kPrecisionBits - 1);
                for (std::size_t k = 0; k < window.weights.size(); ++k) sum += in[window.first + k] * window.weights[k];
                out[x] = clip8(sum);
            }
        }
        current = next;
    }
    if (height != current.rows) {
        const std::vector<Window> down = windows(current.rows, height);
        cv::Mat next(height, current.cols, CV_8UC1);
        // Whole rows at a time, so that the input is read in memory order.
        std::vector<std::int32_t> sums(static_cast<std::size_t>(current.cols));
        for (int y = 0; y < height; ++y) {
            const Window& window = down[static_cast<std::size_t>(y)];
            std::fill(sums.begin(), sums.end(), 1 << (kPrecisionBits - 1));
            for (std::size_t k = 0; k < window.weights.size(); ++k) {
                const auto* in = current.ptr<std::uint8_t>(window.first + static_cast<int>(k));
                const std::int32_t weight = window.weights[k];
                for (int x = 0; x < current.cols; ++x) sums[x] += in[x] * weight;
            }
            auto* out = next.ptr<std::uint8_t>(y);
            for (int x = 0; x < current.cols; ++x) out[x] = clip8(sums[x]);
        }
        current = next;
    }
    return current.data == grey.data ? grey.clone() : current;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// pHash: the 2-D DCT-II of a 32 x 32 reduction; the 8 x 8 lowest frequencies
// against their median.
std::string phash(const cv::Mat& grey) {
    const cv::Mat small = resample(grey, kPhashSide, kPhashSide);
    std::array<std::array<double, kPhashSide>, kHashSide> basis{};
    for (int k = 0; k < kHashSide; ++k) {
        for (int n = 0; n < kPhashSide; ++n) {
            basis[k][n] = 2.0 * std::cos(std::numbers::pi * k * (2 * n + 1) / (2.0 * kPhashSide));
        }
    }
    // Columns first, then rows, keeping only the low frequencies that are read.
    std::array<std::array<double, kPhashSide>, kHashSide> by_column{};
    for (int k = 0; k < kHashSide; ++k) {
        for (int x = 0; x < kPhashSide; ++x) {
            double sum = 0.0;
            for (int y = 0; y < kPhashSide; ++y) sum += basis[k][y] * small.at<std::uint8_t>(y, x);
            by_column[k][x] = sum;
        }
    }
    std::vector<double> low(kHashSide * kHashSide);
    for (int k = 0; k < kHashSide; ++k) {
        for (int l = 0; l < kHashSide; ++l) {
            double sum = 0.0;
            for (int x = 0; x < kPhashSide; ++x) sum += basis[l][x] * by_column[k][x];
            low[k * kHashSide + l] = sum;
        }
    }
    const double median = median_of(low);
    Bits bits{};
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = low[i] > median;
    return hex_of(bits);
}

// dHash: a 9 x 8 reduction; each bit tells whether a pixel is brighter than
// its left neighbour.
std::string dhash(const cv::Mat& grey) {
    const cv::Mat small = resample(grey, kHashSide + 1, kHashSide);
    Bits bits{};
    for (int y = 0; y < kHashSide; ++y) {
        for (int x = 0; x < kHashSide; ++x) {
            bits[y * kHashSide + x] = small.at<std::uint8_t>(y, x + 1) > small.at<std::uint8_t>(y, x);
        }
    }
    return hex_of(bits);
}

// One level of the orthonormal 2-D Haar transform on the top-left
// size x size block of a square of side `stride`, in place: averages to the
// top-left quarter, details to the other three.
void haar_step(std::vector<double>& square, int stride, int size) {
    const double norm = 1.0 / std::numbers::sqrt2;
    std::vector<double> line(static_cast<std::size_t>(size));
    const int half = size / 2;
    for (int y = 0; y < size; ++y) {
        double* row = &square[static_cast<std::size_t>(y) * stride];
        for (int i = 0; i < half; ++i) {
            line[i] = (row[2 * i] + row[2 * i + 1]) * norm;
            line[half + i] = (row[2 * i] - row[2 * i + 1]) * norm;
        }
        std::copy(line.begin(), line.end(), row);
    }
    for (int x = 0; x < size; ++x) {
        for (int i = 0; i < half; ++i) {
            const double a = square[static_cast<std::size_t>(2 * i) * stride + x];
            const double b = square[static_cast<std::size_t>(2 * i + 1) * stride + x];
            line[i] = (a + b) * norm;
            line[half + i] = (a - b) * norm;
        }
        for (int i = 0; i < size; ++i) square[static_cast<std::size_t>(i) * stride + x] = line[i];
    }
}

void haar_unstep(std::vector<double>& square, int stride, int size) {
    const double norm = 1.0 / std::numbers::sqrt2;
    std::vector<double> line(static_cast<std::size_t>(size));
    const int half = size / 2;
    for (int x = 0; x < size; ++x) {
        for (int i = 0; i < half; ++i) {
            const double average = square[static_cast<std::size_t>(i) * stride + x];
            const double detail = square[static_cast<std::size_t>(half + i) * stride + x];
            line[2 * i] = (average + detail) * norm;
            line[2 * i + 1] = (average - detail) * norm;
        }
        for (int i = 0; i < size; ++i) square[static_cast<std::size_t>(i) * stride + x] = line[i];
    }
    for (int y = 0; y < size; ++y) {
        double* row = &square[static_cast<std::size_t>(y) * stride];
        for (int i = 0; i < half; ++i) {
            line[2 * i] = (row[i] + row[half + i]) * norm;
            line[2 * i + 1] = (row[i] - row[half + i]) * norm;
        }
        std::copy(line.begin(), line.end(), row);
    }
}

// wHash: the largest power-of-two square reduction, its overall average
// removed by zeroing the coarsest Haar approximation, then decomposed down to
// an 8 x 8 low band that is compared with its median.
std::string whash(const cv::Mat& grey) {
    const int shorter = std::min(grey.cols, grey.rows);
    if (shorter < kHashSide) throw std::invalid_argument("The picture is too small for a wavelet hash.");
    const int side = std::min(kLargestWaveletSide, static_cast<int>(std::bit_floor(static_cast<unsigned>(shorter))));
    const int all_levels = std::countr_zero(static_cast<unsigned>(side));
    const int low_levels = all_levels - std::countr_zero(static_cast<unsigned>(kHashSide));

    const cv::Mat small = resample(grey, side, side);
    std::vector<double> square(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            square[static_cast<std::size_t>(y) * side + x] = small.at<std::uint8_t>(y, x) / 255.0;
    }
    for (int size = side; size > 1; size /= 2) haar_step(square, side, size);
    square[0] = 0.0;
    for (int size = 2; size <= side; size *= 2) haar_unstep(square, side, size);
    for (int level = 0, size = side; level < low_levels; ++level, size /= 2) haar_step(square, side, size);

    std::vector<double> low(kHashSide * kHashSide);
    for (int y = 0; y < kHashSide; ++y) {
        for (int x = 0; x < kHashSide; ++x) low[y * kHashSide + x] = square[static_cast<std::size_t>(y) * side + x];
    }
    const double median = median_of(low);
    Bits bits{};
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = low[i] > median;
    return hex_of(bits);
}

// aHash: an 8 x 8 reduction; each bit tells whether a pixel is brighter than
// the mean.
std::string ahash(const cv::Mat& grey) {
    const cv::Mat small = resample(grey, kHashSide, kHashSide);
    const double mean = cv::mean(small)[0];
    Bits bits{};
    for (int y = 0; y < kHashSide; ++y) {
        for (int x = 0; x < kHashSide; ++x) bits[y * kHashSide + x] = small.at<std::uint8_t>(y, x) > mean;
    }
    return hex_of(bits);
}

void check_grey(const cv::Mat& grey) {
    if (grey.empty() || grey.type() != CV_8UC1) throw std::invalid_argument("The picture is not 8-bit greyscale.");
}

// Greyscale or RGB pixels of a decoded picture, averaged down first when it
// is far larger than the hashes read.
cv::Mat hash_input(const vips::VImage& picture) {
    // A picture held in memory as 8-bit greyscale or RGB is read where it
    // lies (the view lives as long as the picture), an alpha band dropped.
    const unsigned char* resident = resident_pixels(picture);
    const bool grey = picture.interpretation() == VIPS_INTERPRETATION_B_W && picture.bands() <= 2;
    const bool colour =
        picture.interpretation() == VIPS_INTERPRETATION_sRGB && (picture.bands() == 3 || picture.bands() == 4);
    if (resident != nullptr && (grey || colour) &&
        std::min(picture.width(), picture.height()) / kReducedShorterSide < 2) {
        const cv::Mat view(picture.height(), picture.width(), CV_8UC(picture.bands()),
                           const_cast<unsigned char*>(resident));
        cv::Mat without_alpha;
        switch (picture.bands()) {
            case 2:
                cv::extractChannel(view, without_alpha, 0);
                return without_alpha;
            case 4:
                cv::cvtColor(view, without_alpha, cv::COLOR_RGBA2RGB);
                return without_alpha;
            default:
                return view;
        }
    }
    vips::VImage pixels = hashable_pixels(picture);
    const int factor = std::min(pixels.width(), pixels.height()) / kReducedShorterSide;
    if (factor >= 2) pixels = pixels.shrink(factor, factor);
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(pixels.write_to_memory(&size), &g_free);
    const int type = pixels.bands() == 1 ? CV_8UC1 : CV_8UC3;
    const cv::Mat view(pixels.height(), pixels.width(), type, memory.get());
    if (view.total() * view.elemSize() != size) throw std::runtime_error("The decoded picture has an unexpected size.");
    return view.clone();
}

}  // namespace

void add_hashes_of_grey(Json& hashes, const cv::Mat& grey) {
    using Algorithm = std::string (*)(const cv::Mat&);
    constexpr std::array<std::pair<const char*, Algorithm>, 4> kAlgorithms{
        {{"phash", phash}, {"dhash", dhash}, {"whash", whash}, {"ahash", ahash}}};
    // The first failure ends the hashing; what was computed before stays.
    run_guarded([&] {
        check_grey(grey);
        for (const auto& [key, algorithm] : kAlgorithms) hashes[key] = algorithm(grey);
    });
}

void add_hashes_of_rgb(Json& hashes, const cv::Mat& rgb) {
    cv::Mat grey;
    if (run_guarded([&] { grey = grey_of_rgb(rgb); })) add_hashes_of_grey(hashes, grey);
}

std::string phash_of_rgb(const cv::Mat& rgb) {
    std::string hash;
    run_guarded([&] { hash = phash(grey_of_rgb(rgb)); });
    return hash;
}

void add_image_hashes(Json& hashes, const std::filesystem::path& file_path, const Capabilities& capabilities) {
    if (!capabilities.has_perceptual_hash || !capabilities.has_imaging) return;
    add_picture_hashes(hashes, decode_still_picture(file_path, capabilities), capabilities);
}

void add_picture_hashes(Json& hashes, const std::optional<vips::VImage>& picture, const Capabilities& capabilities) {
    if (!capabilities.has_perceptual_hash || !capabilities.has_imaging || !picture) return;
    // A picture whose pixels cannot be read keeps four empty hashes.
    run_guarded([&] {
        const cv::Mat pixels = hash_input(*picture);
        if (pixels.channels() == 1)
            add_hashes_of_grey(hashes, pixels);
        else
            add_hashes_of_rgb(hashes, pixels);
    });
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<int> hash_distance(std::string_view first, std::string_view second) {
    if (first.size() != second.size() || first.empty()) return std::nullopt;
    int distance = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const int a = hex_value(first[i]);
        const int b = hex_value(second[i]);
        if (a < 0 || b < 0) return std::nullopt;
        distance += std::popcount(static_cast<unsigned>(a ^ b));
    }
    return distance;
}

double hash_similarity(int distance) { return std::max(0.0, 100.0 - distance * 100.0 / 64.0); }

}  // namespace quill
