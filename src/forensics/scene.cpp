// The scene signature of a video or photo (colour distribution, brightness,
// edge density), its dominant colours and texture hash, and the similarity of
// two signatures. The histograms are kept in 32-bit floating point from
// counting to the texture hash, so that stored signatures compare alike
// wherever they were made.
#include "forensics/scene.h"

#include <openssl/evp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "forensics/frame_steps.h"
#include "forensics/scene_similarity.h"
#include "util/statistics.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kSceneSamples = 10;
constexpr int kHistogramBins = 32;
// The first 32 places hold hue and the last 32 saturation. Stored signatures rely on this layout
// and length, since lists of different lengths compare as 0.
constexpr int kSignatureLength = 2 * kHistogramBins;

// The library's correlation sums in vectors of two doubles, four 32-bit
// values at a time.
constexpr std::size_t kCorrelationLanes = 2;
constexpr std::size_t kCorrelationBlock = 4;

// The shares of the similarity: histogram correlation, brightness, edges.
constexpr double kCorrelationWeight = 0.6;
// The three shares add up to 1, so signatures that agree fully reach 100.
// least_correlation_to_exceed is derived from these shares as well.
constexpr double kBrightnessWeight = 0.2;
constexpr double kEdgeWeight = 0.2;

using FrameHistogram = SceneHistogram;
// The array type is declared elsewhere, while the loops here run to kSignatureLength; the two must
// not drift apart.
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
    // Summed in 32 bits, bin after bin. A wider sum could shift the last digits of a bin, and the
    // texture hash truncates the bins and could come out different.
    float sum = 0.0f;
    for (int bin = 0; bin < kHistogramBins; ++bin) sum += counts.at<float>(bin);
    // The small addend prevents a division by zero when nothing was counted. It vanishes beside a
    // real count: with 230400 pixels a bin of 57600 still gives 0.25.
    const float divisor = sum + 1e-07f;
    for (int bin = 0; bin < kHistogramBins; ++bin) bins[bin] = counts.at<float>(bin) / divisor;
}

FrameHistogram frame_histogram(const cv::Mat& frame) {
    cv::Mat hsv;
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    FrameHistogram histogram{};
    // OpenCV keeps 8-bit hue in 0 to 179 and saturation in 0 to 255, hence the upper bounds 180
    // and 256. The third channel is left out; brightness is measured separately from the grey
    // picture.
    add_normalised_histogram(hsv, 0, 180.0f, histogram.data());
    add_normalised_histogram(hsv, 1, 256.0f, histogram.data() + kHistogramBins);
    return histogram;
}

// For blue, green and red: the middle level of the fullest of 8 equal bins,
// the lowest bin winning a tie.
Json dominant_colors(const cv::Mat& frame) {
    // The loop below reads the rows as three-byte pixels without any check of its own, so another
    // pixel type has to be turned away first.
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
        // Bin 3 covers levels 96 to 127 and is reported as 112.
        colors.push_back(peak * 32 + 16);
    }
    return colors;
}

// The first 16 hexadecimal digits of the MD5 of the averaged bins times 100,
// each truncated to a 64-bit integer and laid out little-endian.
std::string texture_hash(const FrameHistogram& averaged) {
    std::array<unsigned char, kSignatureLength * 8> bytes{};
    for (int bin = 0; bin < kSignatureLength; ++bin) {
        // Truncation makes the hash coarse: a share of 0.034 becomes 3 and one of 0.0099 becomes
        // 0, so small differences within one step leave it unchanged.
        const float scaled = averaged[bin] * 100.0f;
        // Converting a float beyond the 64-bit range is undefined, so the limit lies just below 2
        // to the power 63.
        if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18f) {
            throw std::runtime_error("The averaged histogram holds a value out of range.");
        }
        const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
        // The bytes are taken out by shifting rather than copied from memory, so the hash does not
        // depend on the processor's byte order.
        for (int byte = 0; byte < 8; ++byte) bytes[bin * 8 + byte] = static_cast<unsigned char>(value >> (8 * byte));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("The texture hash could not be computed.");
    }
    return to_hex(digest, length).substr(0, 16);
}

// The limits themselves raise nothing: a mean of exactly 40 or 200 and an edge ratio of exactly
// 0.02 get no flag.
void add_scene_flags(Json& record, double brightness, double edge_density) {
    if (brightness < 40) record["flags"].push_back("Very dark scene (may be intentionally low-light)");
    if (brightness > 200) record["flags"].push_back("Very bright/overexposed scene");
    if (edge_density < 0.02) record["flags"].push_back("Low detail scene (plain walls/floors, or blurred)");
}

// Compares two signatures read from JSON through compareHist. histogram_correlation gets the same
// correlation from prepared sums, so a change to one of the two has to be made in the other.
double scene_similarity(const Json& signature_a, const Json& signature_b) {
    if (!signature_a.is_object() || !signature_b.is_object()) {
        throw std::invalid_argument("A scene signature is not a map.");
    }
    std::vector<float> values_a = signature_histogram_values(signature_a);
    std::vector<float> values_b = signature_histogram_values(signature_b);
    const double brightness_a = signature_number(signature_a, "brightness_avg");
    const double brightness_b = signature_number(signature_b, "brightness_avg");
    const double edges_a = signature_number(signature_a, "edge_density");
    const double edges_b = signature_number(signature_b, "edge_density");
    // This comes after all entries are read, so a malformed entry throws even when a histogram is
    // missing. Missing histograms and ones of different lengths count as nothing in common.
    if (values_a.empty() || values_b.empty() || values_a.size() != values_b.size()) return 0.0;

    // A value here settles the correlation already; only when there is none is the library asked.
    const std::optional<double> without_spread =
        correlation_without_spread(prepare_histogram(values_a), prepare_histogram(values_b));
    const int length = static_cast<int>(values_a.size());
    // These matrices only point into the two vectors and copy nothing, so the vectors must stay
    // alive and unchanged during the call.
    const double correlation =
        without_spread ? *without_spread
                       : cv::compareHist(cv::Mat(1, length, CV_32F, values_a.data()),
                                         cv::Mat(1, length, CV_32F, values_b.data()), cv::HISTCMP_CORREL);
    return rounded_scene_similarity(unrounded_scene_similarity(correlation, brightness_a, brightness_b, edges_a, edges_b));
}

}  // namespace

// When no frame is measured, the numbers and lists for colours, brightness, edges and texture stay
// as they are here.
Json scene_record() {
    return Json{{"dominant_colors", Json::array()}, {"brightness_avg", 0}, {"edge_density", 0},
                {"color_histogram", Json::array()}, {"texture_hash", ""},  {"flags", Json::array()}};
}

SceneSteps::Plan SceneSteps::plan(const CaptureFacts& facts, const std::filesystem::path&, Json&) {
    Plan plan;
    plan.positions = sample_positions(facts.total, kSceneSamples, SampleCount::at_least_one);
    // An index into the positions, not a frame number: ten positions give 5, a single one gives 0.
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
    // These thresholds are lower than the overlay detection's 100 and 200, so edge ratios of the
    // two analyses cannot be set against each other.
    cv::Canny(grey, edges, 50, 150);
    measured.edge_ratio = static_cast<double>(cv::countNonZero(edges)) / static_cast<double>(grey.total());
    // Dominant colours come from this one frame. If it is not read, the record keeps its empty
    // list.
    if (sampled.index == plan.middle) measured.dominant_colors = dominant_colors(sampled.frame);
    return measured;
}

// Frames should arrive in a fixed order, because conclude adds their 32-bit values in the order
// they were taken and rounding depends on it.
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
            // Kept in 32 bits for the same reason as the frame histograms: these averages feed the
            // hash.
            float sum = 0.0f;
            for (const FrameHistogram& histogram : histograms) sum += histogram[bin];
            averaged[bin] = sum / count;
        }
        Json values = Json::array();
        // Widening to double is exact, so signature_histogram_values can narrow a stored value
        // back to the same float.
        for (float value : averaged) values.push_back(static_cast<double>(value));
        record["color_histogram"] = std::move(values);
        record["texture_hash"] = texture_hash(averaged);
    }
    const double brightness = mean(plan.brightnesses);
    const double edge_density = mean(plan.edge_ratios);
    // Without frames the record keeps its defaults instead of averages over nothing.
    if (!plan.brightnesses.empty()) {
        record["brightness_avg"] = brightness;
        record["edge_density"] = edge_density;
    }
    add_scene_flags(record, brightness, edge_density);
}

// When OpenCV or numeric support is missing, the record comes back with its defaults and no frame
// is read.
Json forensic_scene_analysis(const std::filesystem::path& file_path, std::int64_t, const Capabilities& capabilities) {
    Json record = scene_record();
    if (!capabilities.has_opencv || !capabilities.has_numeric) return record;
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& scene) { sample_with_own_capture<SceneSteps>(file_path, scene); });
    return record;
}

// A missing histogram gives an empty list, which scene_similarity scores as 0, while one of the
// wrong type throws.
std::vector<float> signature_histogram_values(const Json& signature) {
    const auto found = signature.find("color_histogram");
    if (found == signature.end()) return {};
    if (!found->is_array()) throw std::invalid_argument("A signature histogram is not a list.");
    std::vector<float> values;
    values.reserve(found->size());
    for (const Json& value : *found) {
        if (!value.is_number())
            throw std::invalid_argument("A signature histogram holds something that is not a number.");
        // Narrowed because the comparison works on 32-bit values, as the histograms were first
        // computed.
        values.push_back(static_cast<float>(value.get<double>()));
    }
    return values;
}

// A missing entry counts as 0. Two signatures that both lack it therefore agree fully in that
// share of the similarity.
double signature_number(const Json& signature, const char* key) {
    const auto found = signature.find(key);
    if (found == signature.end()) return 0.0;
    if (!found->is_number()) throw std::invalid_argument("A signature entry is not a number.");
    return found->get<double>();
}

// Works out once what a correlation needs from one histogram alone, so that each pair later costs
// only a dot product.
PreparedHistogram prepare_histogram(const std::vector<float>& values) {
    PreparedHistogram prepared;
    prepared.values.assign(values.begin(), values.end());
    const std::vector<double>& widened = prepared.values;
    const std::size_t length = widened.size();

    // The library sums in two lanes over blocks of four values (the even
    // places of each block in one lane, the odd in the other), adds the lanes,
    // then takes any remaining values one by one.
    double sum_lanes[kCorrelationLanes] = {};
    double square_lanes[kCorrelationLanes] = {};
    std::size_t at = 0;
    // With six values, places 0 to 3 form one block and places 4 and 5 are left for the loop after
    // it. Floating-point addition depends on order, so this grouping decides the last digits.
    for (; at + kCorrelationBlock <= length; at += kCorrelationBlock) {
        for (std::size_t place = 0; place < kCorrelationBlock; ++place) {
            const double value = widened[at + place];
            square_lanes[place % kCorrelationLanes] += value * value;
            sum_lanes[place % kCorrelationLanes] += value;
        }
    }
    double sum = 0.0;
    double squares = 0.0;
    squares += square_lanes[0] + square_lanes[1];
    sum += sum_lanes[0] + sum_lanes[1];
    for (; at < length; ++at) {
        sum += widened[at];
        squares += widened[at] * widened[at];
    }
    prepared.sum = sum;
    prepared.squares = squares;
    // An empty list would make the scale infinite and the centred value not a number;
    // scene_similarity turns empty lists away before it gets here.
    prepared.scale = 1.0 / static_cast<double>(length);
    // The sum of squared distances from the mean: the values 1 and 3 have sum 4 and squares 10, so
    // 10 - 16 / 2 = 2.
    prepared.centred = squares - sum * sum * prepared.scale;

    // The guard's own sums, bin after bin.
    double plain_sum = 0.0;
    // Not interchangeable with the sums above: adding in another order can round differently, so
    // both sets are kept.
    double plain_squares = 0.0;
    for (const double value : widened) {
        plain_sum += value;
        plain_squares += value * value;
    }
    prepared.spread = plain_squares - plain_sum * plain_sum / static_cast<int>(length);
    if (!values.empty()) {
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        // Tested on the values themselves, because rounding can leave a tiny spread even when all
        // of them are equal.
        prepared.constant = *lowest == *highest;
    }
    return prepared;
}

namespace {

// Several dot products side by side, so that their sums do not wait on one
// another; each keeps the library's order: two lanes, the even places of each
// block of four in one and the odd in the other, the lanes added at the end.
template <std::size_t Count>
void dots_of(const PreparedHistogram& a, const PreparedHistogram* const* others, double* dots) {
    const double* first = a.values.data();
    // The length of the first histogram governs all reads, so every other one must be at least as
    // long.
    const std::size_t length = a.values.size();
    std::size_t at = 0;
#if defined(__SSE2__)
    // The library's own instructions on this processor: a vector of two
    // doubles, multiplied and then added.
    __m128d lanes[Count];
    for (std::size_t other = 0; other < Count; ++other) lanes[other] = _mm_setzero_pd();
    for (; at + kCorrelationBlock <= length; at += kCorrelationBlock) {
        // Loads that accept any address, since a vector's storage plus an offset need not be
        // aligned for these registers.
        const __m128d low = _mm_loadu_pd(first + at);
        const __m128d high = _mm_loadu_pd(first + at + kCorrelationLanes);
        for (std::size_t other = 0; other < Count; ++other) {
            const double* second = others[other]->values.data() + at;
            // The low pair is added before the high pair; swapping or merging the two additions
            // could change the rounding.
            lanes[other] = _mm_add_pd(_mm_mul_pd(low, _mm_loadu_pd(second)), lanes[other]);
            lanes[other] = _mm_add_pd(_mm_mul_pd(high, _mm_loadu_pd(second + kCorrelationLanes)), lanes[other]);
        }
    }
    for (std::size_t other = 0; other < Count; ++other) {
        double dot = 0.0;
        // Brings the upper lane down and adds it to the lower one, which gives the sum of both
        // lanes.
        dot += _mm_cvtsd_f64(_mm_add_sd(lanes[other], _mm_unpackhi_pd(lanes[other], lanes[other])));
        for (std::size_t rest = at; rest < length; ++rest) dot += first[rest] * others[other]->values[rest];
        dots[other] = dot;
    }
#else
    double lanes[Count][kCorrelationLanes] = {};
    for (; at + kCorrelationBlock <= length; at += kCorrelationBlock) {
        for (std::size_t place = 0; place < kCorrelationBlock; ++place) {
            const double value = first[at + place];
            for (std::size_t other = 0; other < Count; ++other) {
                // Lane 0 takes places 0 and 2 of a block and lane 1 takes 1 and 3, the same
                // grouping as the vector branch, so both branches add in the same order.
                lanes[other][place % kCorrelationLanes] += value * others[other]->values[at + place];
            }
        }
    }
    for (std::size_t other = 0; other < Count; ++other) {
        double dot = 0.0;
        dot += lanes[other][0] + lanes[other][1];
        for (std::size_t rest = at; rest < length; ++rest) dot += first[rest] * others[other]->values[rest];
        dots[other] = dot;
    }
#endif
}

}  // namespace

// The count becomes a template argument, so the inner loops have a fixed length. A caller with
// more than eight histograms has to split them, and dots needs room for count results.
void histogram_dots(const PreparedHistogram& a, const PreparedHistogram* const* others, std::size_t count,
                    double* dots) {
    switch (count) {
        case 1: return dots_of<1>(a, others, dots);
        case 2: return dots_of<2>(a, others, dots);
        case 3: return dots_of<3>(a, others, dots);
        case 4: return dots_of<4>(a, others, dots);
        case 5: return dots_of<5>(a, others, dots);
        case 6: return dots_of<6>(a, others, dots);
        case 7: return dots_of<7>(a, others, dots);
        case 8: return dots_of<8>(a, others, dots);
        default: throw std::invalid_argument("Dot products are taken one to eight at a time.");
    }
}

// The dot product must belong to these two histograms, and both must have the same length, since
// only the first one's scale is used.
double histogram_correlation(const PreparedHistogram& a, const PreparedHistogram& b, double dot) {
    if (const std::optional<double> without_spread = correlation_without_spread(a, b)) return *without_spread;
    // For 1, 3 and 2, 6 the dot product is 20 and the sums are 4 and 8, so the numerator is 20 -
    // 16 = 4. The centred values 2 and 8 multiply to 16, whose root is 4, and the correlation is
    // 1.
    const double numerator = dot - a.sum * b.sum * a.scale;
    const double denominator = a.centred * b.centred;
    // A product too close to zero to divide by counts as full correlation.
    return std::fabs(denominator) > DBL_EPSILON ? numerator / std::sqrt(denominator) : 1.0;
}

// A pair whose correlation lies below this cannot exceed the given similarity, whatever its
// brightness and edges. For 65 it is (0.65 - 0.4) / 0.6 - 0.01, about 0.407. The margin is worth
// 0.6 points of similarity, more than rounding to one decimal can add.
double least_correlation_to_exceed(double similarity) {
    // The brightness and edge terms count at most 1 each; the margin keeps
    // every rounding of the full computation on the safe side.
    return (similarity / 100.0 - kBrightnessWeight - kEdgeWeight) / kCorrelationWeight - 0.01;
}

// With correlation 0.9, brightness 100 against 132 and edges 0.10 against 0.15, both side terms
// are 0.75 and the result is 54 + 15 + 15 = 84. The terms reach 0 at a brightness difference of
// 128 and an edge difference of 0.2, and never go below it.
double unrounded_scene_similarity(double correlation, double brightness_a, double brightness_b, double edges_a,
                                  double edges_b) {
    const double brightness_term = std::max(0.0, 1.0 - std::fabs(brightness_a - brightness_b) / 128.0);
    const double edge_term = std::max(0.0, 1.0 - std::fabs(edges_a - edges_b) / 0.2);
    return (correlation * kCorrelationWeight + brightness_term * kBrightnessWeight + edge_term * kEdgeWeight) * 100.0;
}

double rounded_scene_similarity(double unrounded) {
    // Checked before clamping, because clamp would let a value that is not a number through.
    if (!std::isfinite(unrounded)) throw std::domain_error("The similarity is not a finite number.");
    // A negative correlation can take the sum below zero: -1 with both side terms at 0 gives -60,
    // which becomes 0.
    return round_half_even(std::clamp(unrounded, 0.0, 100.0), 1);
}

double forensic_scene_compare(const Json& signature_a, const Json& signature_b) {
    double similarity = 0.0;
    // A comparison that fails reports 0, the same as two scenes with nothing in common, so a
    // caller going through many pairs needs no handling of its own for a malformed signature.
    if (!run_guarded([&] { similarity = scene_similarity(signature_a, signature_b); })) return 0.0;
    return similarity;
}

}  // namespace quill
