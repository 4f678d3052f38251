// The encoding analysis: how many times a video was probably compressed,
// judged from its bit rate per pixel, its frame rate and resolution against
// the common standards, and the blockiness at 8-pixel block boundaries of up
// to five sample frames. It never throws; it reads the file and changes
// nothing.
#include "forensics/encoding.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "media/frame_sampler.h"
#include "media/video_capture.h"
#include "util/statistics.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kSampleLimit = 5;
// The rate assumed for the bit rate per pixel when the video reports none.
constexpr double kFallbackRate = 30.0;
constexpr double kFrameRateTolerance = 0.5;
// Allowed per side, in pixels: 1920x1082 still counts as 1920x1080, 1920x1088 does not.
constexpr std::int64_t kResolutionTolerance = 2;
// Resolutions this small are thumbnails or icons, not cropped footage.
constexpr std::int64_t kSmallestJudgedSide = 100;
constexpr int kBlockSize = 8;
// A side of 17 pixels is the shortest one measured and gives two block boundaries per line, 7/8
// and 15/16, so boundary_jump has pairs to divide by.
constexpr int kLargestUnmeasuredSide = 16;

constexpr double kStandardFrameRates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};

struct Resolution {
    std::int64_t width;
    std::int64_t height;
};

// Only in the orientation given: a turned resolution is not standard.
constexpr Resolution kStandardResolutions[] = {
    {640, 480},   {720, 480},  {720, 576},   {1280, 720}, {1920, 1080}, {2560, 1440},
    {3840, 2160}, {720, 1280}, {1080, 1920}, {480, 854},  {360, 640},
};

struct BitrateClass {
    double below;  // bits per pixel per frame
    const char* flag;
    const char* generation;
};

// Must stay in ascending order of `below`, because the first class whose limit exceeds the value
// wins. A null flag means the class sets the generation without counting against the video.
constexpr BitrateClass kBitrateClasses[] = {
    {0.01, "Extremely low bitrate for resolution (heavy re-compression likely)",
     "3rd+ generation (heavily re-encoded)"},
    {0.03, "Low bitrate for resolution (probable re-encode)", "2nd-3rd generation"},
    {0.08, nullptr, "1st-2nd generation"},
};
constexpr const char* kHighestGeneration = "likely original or 1st generation";

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

void add_flag(Json& record, std::string flag) { record["flags"].push_back(std::move(flag)); }

// On a tie the earlier, lower rate stays, since only a strictly smaller distance replaces it. The
// caller uses just the distance, which is the same for both.
double nearest_standard_frame_rate(double fps) {
    double nearest = kStandardFrameRates[0];
    for (double rate : kStandardFrameRates) {
        if (std::abs(fps - rate) < std::abs(fps - nearest)) nearest = rate;
    }
    return nearest;
}

// Both sides have to fit the same entry, so a width from one standard and a height from another do
// not pass.
bool is_standard_resolution(std::int64_t width, std::int64_t height) {
    for (const Resolution& standard : kStandardResolutions) {
        if (std::llabs(width - standard.width) <= kResolutionTolerance &&
            std::llabs(height - standard.height) <= kResolutionTolerance) {
            return true;
        }
    }
    return false;
}

// The mean absolute difference between each boundary pixel pair of a line:
// `at(line, position)` reads the pixel, `length` is the line's length.
template <class Read>
double boundary_jump(int lines, int length, Read at) {
    double sum = 0;
    double pairs = 0;
    for (int line = 0; line < lines; ++line) {
        // `last` is the final pixel of a block and runs 7, 15, 23 and so on. The condition keeps
        // its neighbour inside the line: a length of 20 gives the pairs 7/8 and 15/16, and a block
        // cut off by the edge adds none.
        for (int last = kBlockSize - 1; last + 1 <= length - 1; last += kBlockSize) {
            sum += std::abs(at(line, last) - at(line, last + 1));
            pairs += 1;
        }
    }
    // Needs at least one line of more than 8 pixels, or this divides zero by zero;
    // frame_blockiness turns small frames away before calling.
    return sum / pairs;
}

}  // namespace

Json encoding_record() {
    return Json{
        {"is_original", nullptr}, {"generation_estimate", "unknown"}, {"compression_ratio", 0},
        {"flags", Json::array()}, {"details", Json::object()},
    };
}

std::string fourcc_text(std::int64_t fourcc) {
    if (fourcc < 0 || fourcc > 0xFFFFFFFFLL) {
        throw std::out_of_range("The codec's FourCC code " + std::to_string(fourcc) +
                                " is not an unsigned 32-bit number.");
    }
    unsigned char bytes[4];
    // The first character sits in the lowest byte: 0x31637661 yields 61, 76, 63, 31 in
    // hexadecimal, which reads "avc1".
    for (int index = 0; index < 4; ++index) bytes[index] = static_cast<unsigned char>((fourcc >> (8 * index)) & 0xFF);
    int first = 0;
    int end = 4;
    while (first < end && bytes[first] == 0) ++first;
    while (end > first && bytes[end - 1] == 0) --end;
    std::string text;
    // Only the ends were trimmed, so a NUL between two other bytes stays in the text.
    for (int index = first; index < end; ++index) {
        // A lone byte above 127 is not valid UTF-8, and the text goes into a JSON record.
        if (bytes[index] > 127) {
            text += kReplacementCharacter;
        } else {
            text += static_cast<char>(bytes[index]);
        }
    }
    return text;
}

void judge_encoding_properties(const EncodingProperties& properties, Json& record) {
    const std::int64_t width = properties.width;
    const std::int64_t height = properties.height;
    const double fps = properties.fps;
    // Decoded before the first write to the record, so a code out of range throws without leaving
    // half-filled details.
    const std::string codec = fourcc_text(properties.fourcc);

    // Example: 300 frames at 30 fps last 10 seconds, and a file of 1,500,000 bytes then gives
    // 1,200,000 bits per second. The size is that of the whole file, so sound and container data
    // count too.
    const double duration = (fps != 0 && properties.total != 0) ? static_cast<double>(properties.total) / fps : 0.0;
    const double bitrate = duration > 0 ? static_cast<double>(properties.file_size) * 8.0 / duration : 0.0;

    Json& details = record["details"];
    details["resolution"] = std::to_string(width) + "x" + std::to_string(height);
    details["fps"] = fps != 0 ? Json(round_half_even(fps, 2)) : Json(0);
    details["codec"] = codec;
    details["bitrate_bps"] = truncate_to_integer(bitrate);
    details["bitrate_human"] = format_fixed(bitrate / 1000.0, 0) + " kbps";

    // Without a usable picture size the estimate stays "unknown" and the ratio 0, and the division
    // below is avoided.
    if (width * height > 0) {
        const double rate = fps != 0 ? fps : kFallbackRate;
        // Continuing the example at 1280x720: 1,200,000 / (921,600 * 30) is about 0.0434, which
        // falls below 0.08 and gives "1st-2nd generation" without a flag.
        const double bpp = bitrate / (static_cast<double>(width * height) * rate);
        details["bits_per_pixel_frame"] = round_half_even(bpp, 4);
        record["compression_ratio"] = round_half_even(bpp, 4);
        const char* generation = kHighestGeneration;
        // Compares the unrounded value, so 0.02996 is recorded as 0.03 and still falls in the
        // class below 0.03.
        for (const BitrateClass& bitrate_class : kBitrateClasses) {
            if (bpp < bitrate_class.below) {
                if (bitrate_class.flag != nullptr) add_flag(record, bitrate_class.flag);
                generation = bitrate_class.generation;
                break;
            }
        }
        record["generation_estimate"] = generation;
    }

    if (fps != 0 && std::abs(fps - nearest_standard_frame_rate(fps)) > kFrameRateTolerance) {
        add_flag(record, "Non-standard frame rate (" + format_fixed(fps, 2) +
                             " fps) may indicate screen recording or re-encoding");
    }

    // Both sides must exceed the limit, so a narrow strip such as 1000x90 is not judged.
    if (!is_standard_resolution(width, height) && width > kSmallestJudgedSide && height > kSmallestJudgedSide) {
        add_flag(record, "Non-standard resolution (" + std::to_string(width) + "x" + std::to_string(height) +
                             ") may indicate cropping, screen recording, or re-encoding");
    }
}

std::optional<double> frame_blockiness(const cv::Mat& grey) {
    if (grey.rows <= kLargestUnmeasuredSide || grey.cols <= kLargestUnmeasuredSide) return std::nullopt;
    cv::Mat values;
    // The reads below use at<double>, which requires this element type, and signed differences
    // need a type that can go negative.
    grey.convertTo(values, CV_64F);
    const double horizontal =
        boundary_jump(values.rows, values.cols, [&](int row, int column) { return values.at<double>(row, column); });
    // The same walk turned by 90 degrees: a line is now a column and the position in it a row,
    // hence the swapped parameters.
    const double vertical =
        boundary_jump(values.cols, values.rows, [&](int column, int row) { return values.at<double>(row, column); });
    // Each direction is averaged on its own first, so both weigh the same however wide or tall the
    // frame is.
    return (horizontal + vertical) / 2.0;
}

void conclude_encoding(const std::vector<double>& blockiness, Json& record) {
    if (!blockiness.empty()) {
        const double average = mean(blockiness);
        record["details"]["blockiness"] = round_half_even(average, 2);
        // Limits are exclusive and use the unrounded average: exactly 8 is still moderate and
        // exactly 4 raises no flag.
        if (average > 8) {
            add_flag(record, "High blockiness (" + format_fixed(average, 1) +
                                 ") indicates heavy compression or multiple re-encodes");
        } else if (average > 4) {
            add_flag(record, "Moderate blockiness (" + format_fixed(average, 1) + ") suggests at least one re-encode");
        }
    }
    // Has to come last, since flags raised while planning count as much as the blockiness flag.
    // When no frame could be measured, the verdict rests on the properties alone.
    record["is_original"] = record["flags"].empty();
}

EncodingSteps::Plan EncodingSteps::plan(const CaptureFacts& facts, const std::filesystem::path& file_path,
                                        Json& record) {
    EncodingProperties properties;
    properties.width = facts.width;
    properties.height = facts.height;
    // A rate that is no number has no JSON form; it counts as none.
    properties.fps = std::isfinite(facts.fps) ? facts.fps : 0;
    properties.total = facts.total;
    properties.fourcc = facts.fourcc;
    // Throws when the size cannot be read, which ends the analysis before any frame is sampled.
    properties.file_size = std::filesystem::file_size(file_path);
    judge_encoding_properties(properties, record);
    return Plan{sample_positions(properties.total, kSampleLimit, SampleCount::at_most_total), {}};
}

EncodingSteps::Frame EncodingSteps::measure(const Plan&, const SampledFrame& sampled) {
    cv::Mat grey;
    cv::cvtColor(sampled.frame, grey, cv::COLOR_BGR2GRAY);
    return Frame{frame_blockiness(grey)};
}

void EncodingSteps::take(Plan& plan, Frame&& frame, Json&) {
    // Frames too small to measure are left out rather than counted as 0, which would pull the
    // average down.
    if (frame.blockiness) plan.blockiness.push_back(*frame.blockiness);
}

void EncodingSteps::conclude(Plan& plan, Json& record) { conclude_encoding(plan.blockiness, record); }

Json forensic_encoding_analysis(const std::filesystem::path& file_path, std::int64_t,
                                const Capabilities& capabilities) {
    Json record = encoding_record();
    // The default record goes back with `is_original` still null, meaning not judged rather than
    // not original.
    if (!capabilities.has_opencv || !capabilities.has_numeric) return record;
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& result) { sample_with_own_capture<EncodingSteps>(file_path, result); });
    return record;
}

}  // namespace quill
