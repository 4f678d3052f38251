// The parts of the encoding analysis that need no open video: the verdict on
// the container's properties (bit rate per pixel, frame rate, resolution,
// FourCC), the blockiness of one grey frame and the verdict on the frames'
// blockiness. forensic_encoding_analysis strings them together; tests reach
// them directly with properties no small clip can have.
#pragma once

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "forensics/frame_steps.h"

namespace quill {

// What the capture and the file system report about a video.
struct EncodingProperties {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    std::int64_t total = 0;  // frame count
    std::int64_t fourcc = 0;
    std::uintmax_t file_size = 0;
};

// The encoding record with every default, in order.
Json encoding_record();

// The codec's four characters, NULs stripped from both ends and bytes above
// 127 replaced by U+FFFD. Throws std::out_of_range for a code that is no
// unsigned 32-bit number.
std::string fourcc_text(std::int64_t fourcc);

// Fills `details` and raises the bit-rate, frame-rate and resolution flags.
void judge_encoding_properties(const EncodingProperties& properties, Json& record);

// The mean jump across 8-pixel block boundaries of a one-channel frame, or
// none for a frame of 16 or fewer rows or columns.
std::optional<double> frame_blockiness(const cv::Mat& grey);

// Sets `blockiness` and its flag from the frames measured (nothing when none
// was), then `is_original`.
void conclude_encoding(const std::vector<double>& blockiness, Json& record);

// The steps over sample frames (see frame_steps.h): the properties are judged
// when planning.
struct EncodingSteps {
    struct Plan {
        std::vector<std::int64_t> positions;
        std::vector<double> blockiness;
    };
    struct Frame {
        std::optional<double> blockiness;
    };
    static Plan plan(const CaptureFacts& facts, const std::filesystem::path& file_path, Json& record);
    static Frame measure(const Plan& plan, const SampledFrame& sampled);
    static void take(Plan& plan, Frame&& frame, Json& record);
    static void conclude(Plan& plan, Json& record);
};

}  // namespace quill
