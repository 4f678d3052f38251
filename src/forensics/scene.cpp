// The scene signature of a video or photo (colour distribution, brightness,
// edge density), its dominant colours and texture hash, and the similarity of
// two signatures. The histograms are kept in 32-bit floating point from
// counting to the texture hash, so that stored signatures compare alike
// wherever they were made.
#include "forensics/scene.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "forensics/frame_steps.h"
#include "util/statistics.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kSceneSamples = 10;
constexpr int kHistogramBins = 32;
constexpr int kSignatureLength = 2 * kHistogramBins;

using FrameHistogram = SceneHistogram;
static_assert(std::tuple_size_v<FrameHistogram> == kSignatureLength);

// One channel of the HSV picture counted into 32 bins over [0, upper), each
// bin divided by the sum of all bins plus 1e-7, all in 32-bit floating point.
void add_normalised_histogram(const cv::Mat& hsv, int channel, float upper, float* bins) {
    const int channels[] = {channel};
    const int size[] = {kHistogramBins};
    const float range[] = {0.0f, upper};
    const float* ranges[] = {range};
    cv::Mat counts;
    cv::calcHist(&hsv, 1, channels, cv::Mat(), counts, 1, size, ranges);
    float sum = 0.0f;
    for (int bin = 0; bin < kHistogramBins; ++bin) sum += counts.at<float>(bin);
    const float divisor = sum + 1e-07f;
    for (int bin = 0; bin < kHistogramBins; ++bin) bins[bin] = counts.at<float>(bin) / divisor;
}

FrameHistogram frame_histogram(const cv::Mat& frame) {
    cv::Mat hsv;
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    FrameHistogram histogram{};
    add_normalised_histogram(hsv, 0, 180.0f, histogram.data());
    add_normalised_histogram(hsv, 1, 256.0f, histogram.data() + kHistogramBins);
    return histogram;
}

// For blue, green and red: the middle level of the fullest of 8 equal bins,
// the lowest bin winning a tie.
Json dominant_colors(const cv::Mat& frame) {
    if (frame.type() != CV_8UC3) throw std::invalid_argument("The frame is not an 8-bit colour picture.");
    Json colors = Json::array();
    for (int channel = 0; channel < 3; ++channel) {
        std::array<std::int64_t, 8> counts{};
        for (int row = 0; row < frame.rows; ++row) {
            const auto* pixel = frame.ptr<cv::Vec3b>(row);
            for (int column = 0; column < frame.cols; ++column) ++counts[pixel[column][channel] / 32];
        }
        int peak = 0;
        for (int bin = 1; bin < 8; ++bin) {
            if (counts[bin] > counts[peak]) peak = bin;
        }
        colors.push_back(peak * 32 + 16);
    }
    return colors;
}

// The first 16 hexadecimal digits of the MD5 of the averaged bins times 100,
// each truncated to a 64-bit integer and laid out little-endian.
std::string texture_hash(const FrameHistogram& averaged) {
    std::array<unsigned char, kSignatureLength * 8> bytes{};
    for (int bin = 0; bin < kSignatureLength; ++bin) {
        const float scaled = averaged[bin] * 100.0f;
        if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18f) {
            throw std::runtime_error("The averaged histogram holds a value out of range.");
        }
        const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
        for (int byte = 0; byte < 8; ++byte) bytes[bin * 8 + byte] = static_cast<unsigned char>(value >> (8 * byte));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("The texture hash could not be computed.");
    }
    return to_hex(digest, length).substr(0, 16);
}

void add_scene_flags(Json& record, double brightness, double edge_density) {
    if (brightness < 40) record["flags"].push_back("Very dark scene (may be intentionally low-light)");
    if (brightness > 200) record["flags"].push_back("Very bright/overexposed scene");
    if (edge_density < 0.02) record["flags"].push_back("Low detail scene (plain walls/floors, or blurred)");
}

// A member of a signature as a number: 0 when missing; throws when it is not a number.
double signature_number(const Json& signature, const char* key) {
    const auto found = signature.find(key);
    if (found == signature.end()) return 0.0;
    if (!found->is_number()) throw std::invalid_argument("A signature entry is not a number.");
    return found->get<double>();
}

cv::Mat signature_histogram(const Json& signature) {
    const auto found = signature.find("color_histogram");
    if (found == signature.end()) return cv::Mat();
    if (!found->is_array()) throw std::invalid_argument("A signature histogram is not a list.");
    cv::Mat histogram(1, static_cast<int>(found->size()), CV_32F);
    int bin = 0;
    for (const Json& value : *found) {
        if (!value.is_number())
            throw std::invalid_argument("A signature histogram holds something that is not a number.");
        histogram.at<float>(bin++) = static_cast<float>(value.get<double>());
    }
    return histogram;
}

bool is_constant(const cv::Mat& histogram) {
    double lowest = 0.0;
    double highest = 0.0;
    cv::minMaxLoc(histogram, &lowest, &highest);
    return lowest == highest;
}

// The sum of squared distances from the mean, as the correlation takes it.
double centred_squares(const cv::Mat& histogram) {
    double sum = 0.0;
    double squares = 0.0;
    for (int bin = 0; bin < histogram.cols; ++bin) {
        const double value = histogram.at<float>(bin);
        sum += value;
        squares += value * value;
    }
    return squares - sum * sum / histogram.cols;
}

// The correlation of two histograms of equal, non-zero length. A histogram
// without spread (all values alike) has no shape to correlate, and the
// library then answers 1 whatever the other histogram is: two such
// histograms do count as alike, but one against a histogram with a shape is
// taken as uncorrelated rather than as a perfect match.
double histogram_correlation(const cv::Mat& first, const cv::Mat& second) {
    if (std::fabs(centred_squares(first) * centred_squares(second)) <= DBL_EPSILON) {
        return is_constant(first) && is_constant(second) ? 1.0 : 0.0;
    }
    return cv::compareHist(first, second, cv::HISTCMP_CORREL);
}

double scene_similarity(const Json& signature_a, const Json& signature_b) {
    if (!signature_a.is_object() || !signature_b.is_object()) {
        throw std::invalid_argument("A scene signature is not a map.");
    }
    const cv::Mat histogram_a = signature_histogram(signature_a);
    const cv::Mat histogram_b = signature_histogram(signature_b);
    const double brightness_a = signature_number(signature_a, "brightness_avg");
    const double brightness_b = signature_number(signature_b, "brightness_avg");
    const double edges_a = signature_number(signature_a, "edge_density");
    const double edges_b = signature_number(signature_b, "edge_density");
    if (histogram_a.empty() || histogram_b.empty() || histogram_a.cols != histogram_b.cols) return 0.0;

    const double correlation = histogram_correlation(histogram_a, histogram_b);
    const double brightness_term = std::max(0.0, 1.0 - std::fabs(brightness_a - brightness_b) / 128.0);
    const double edge_term = std::max(0.0, 1.0 - std::fabs(edges_a - edges_b) / 0.2);
    const double similarity = (correlation * 0.6 + brightness_term * 0.2 + edge_term * 0.2) * 100.0;
    if (!std::isfinite(similarity)) throw std::domain_error("The similarity is not a finite number.");
    return round_half_even(std::clamp(similarity, 0.0, 100.0), 1);
}

}  // namespace

Json scene_record() {
    return Json{{"dominant_colors", Json::array()}, {"brightness_avg", 0}, {"edge_density", 0},
                {"color_histogram", Json::array()}, {"texture_hash", ""},  {"flags", Json::array()}};
}

SceneSteps::Plan SceneSteps::plan(const CaptureFacts& facts, const std::filesystem::path&, Json&) {
    Plan plan;
    plan.positions = sample_positions(facts.total, kSceneSamples, SampleCount::at_least_one);
    plan.middle = plan.positions.size() / 2;
    return plan;
}

SceneSteps::Frame SceneSteps::measure(const Plan& plan, const SampledFrame& sampled) {
    Frame measured;
    measured.histogram = frame_histogram(sampled.frame);
    cv::Mat grey;
    cv::cvtColor(sampled.frame, grey, cv::COLOR_BGR2GRAY);
    measured.brightness = cv::mean(grey)[0];
    cv::Mat edges;
    cv::Canny(grey, edges, 50, 150);
    measured.edge_ratio = static_cast<double>(cv::countNonZero(edges)) / static_cast<double>(grey.total());
    if (sampled.index == plan.middle) measured.dominant_colors = dominant_colors(sampled.frame);
    return measured;
}

void SceneSteps::take(Plan& plan, Frame&& frame, Json& record) {
    plan.histograms.push_back(frame.histogram);
    plan.brightnesses.push_back(frame.brightness);
    plan.edge_ratios.push_back(frame.edge_ratio);
    if (frame.dominant_colors) record["dominant_colors"] = std::move(*frame.dominant_colors);
}

void SceneSteps::conclude(Plan& plan, Json& record) {
    const std::vector<FrameHistogram>& histograms = plan.histograms;
    if (!histograms.empty()) {
        FrameHistogram averaged{};
        const auto count = static_cast<float>(histograms.size());
        for (int bin = 0; bin < kSignatureLength; ++bin) {
            float sum = 0.0f;
            for (const FrameHistogram& histogram : histograms) sum += histogram[bin];
            averaged[bin] = sum / count;
        }
        Json values = Json::array();
        for (float value : averaged) values.push_back(static_cast<double>(value));
        record["color_histogram"] = std::move(values);
        record["texture_hash"] = texture_hash(averaged);
    }
    const double brightness = mean(plan.brightnesses);
    const double edge_density = mean(plan.edge_ratios);
    if (!plan.brightnesses.empty()) {
        record["brightness_avg"] = brightness;
        record["edge_density"] = edge_density;
    }
    add_scene_flags(record, brightness, edge_density);
}

Json forensic_scene_analysis(const std::filesystem::path& file_path, std::int64_t, const Capabilities& capabilities) {
    Json record = scene_record();
    if (!capabilities.has_opencv || !capabilities.has_numeric) return record;
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& scene) { sample_with_own_capture<SceneSteps>(file_path, scene); });
    return record;
}

double forensic_scene_compare(const Json& signature_a, const Json& signature_b) {
    double similarity = 0.0;
    if (!run_guarded([&] { similarity = scene_similarity(signature_a, signature_b); })) return 0.0;
    return similarity;
}

}  // namespace quill
