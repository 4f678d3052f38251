// The scene similarity of two signatures taken apart, so that one signature
// can be compared with thousands: each histogram is read and summed once, and
// a pair then costs one dot product. forensic_scene_compare is built from the
// same pieces (the reading, the guard for histograms without spread, the
// weighting and rounding) and takes the correlation itself from OpenCV; the
// correlation here repeats OpenCV's arithmetic step for step, so both give
// the very same numbers. Nothing here reads files or throws outward except
// where stated.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/json.h"

namespace quill {

// A signature histogram with the sums its correlation needs, each summed in
// the order the library's correlation sums it.
struct PreparedHistogram {
    std::vector<double> values;  // the 32-bit values, widened exactly
    double sum = 0.0;
    double squares = 0.0;
    double scale = 0.0;    // 1 / length
    double centred = 0.0;  // squares less sum² / length, as the library takes it
    double spread = 0.0;   // the same summed bin after bin, for the guard
    bool constant = true;  // all values alike
};

// The histogram of a signature as 32-bit values: empty when the signature has
// none. Throws std::invalid_argument when it is not a list of numbers.
std::vector<float> signature_histogram_values(const Json& signature);

// A member of a signature as a number: 0 when missing. Throws
// std::invalid_argument when it is not a number.
double signature_number(const Json& signature, const char* key);

PreparedHistogram prepare_histogram(const std::vector<float>& values);

// The correlation of two histograms of equal, non-zero length when one of
// them has no spread; nothing when the library's correlation applies. A
// histogram without spread (all values alike) has no shape to correlate, and
// the library then answers 1 whatever the other histogram is: two such
// histograms do count as alike, but one against a histogram with a shape is
// taken as uncorrelated rather than as a perfect match.
inline std::optional<double> correlation_without_spread(const PreparedHistogram& a, const PreparedHistogram& b) {
    if (std::fabs(a.spread * b.spread) > DBL_EPSILON) return std::nullopt;
    return a.constant && b.constant ? 1.0 : 0.0;
}

inline constexpr std::size_t kMostDotsAtOnce = 8;

// Dot products of `a` with `count` histograms of its length (`count` from 1
// to kMostDotsAtOnce), each summed exactly as the library's correlation sums it.
void histogram_dots(const PreparedHistogram& a, const PreparedHistogram* const* others, std::size_t count,
                    double* dots);

// The correlation of two histograms of equal, non-zero length from their dot
// product (histogram_dots): bit for bit what forensic_scene_compare takes.
double histogram_correlation(const PreparedHistogram& a, const PreparedHistogram& b, double dot);

// The correlation below which two signatures cannot reach more than
// `similarity`, whatever their brightness and edge densities (with a margin).
double least_correlation_to_exceed(double similarity);

// True when the correlation of two histograms of equal, non-zero length with
// this dot product is certainly below `least` (a quick test on its square,
// without the root); false when it may not be.
inline bool correlation_clearly_below(const PreparedHistogram& a, const PreparedHistogram& b, double dot, double least) {
    if (!(least > 0.0) || correlation_without_spread(a, b)) return false;
    const double denominator = a.centred * b.centred;
    if (!(denominator > DBL_EPSILON)) return false;
    const double numerator = dot - a.sum * b.sum * a.scale;
    return numerator <= 0.0 || numerator * numerator < least * least * denominator;
}

// The weighted similarity before clamping and rounding.
double unrounded_scene_similarity(double correlation, double brightness_a, double brightness_b, double edges_a,
                                  double edges_b);

// Clamped to 0..100 and rounded to one decimal. Throws std::domain_error when
// the similarity is not a finite number.
double rounded_scene_similarity(double unrounded);

}  // namespace quill
