// The one way the program picks and reads frames of a video: sample
// positions spread evenly from frame 0, each reached by seeking there and
// reading one frame, or a frame counted from the start without seeking.
// Every sample frame of ingest and of the forensic analyses is read here.
#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace quill {

// How the number of samples follows from the frame count `total` and the
// limit N.
enum class SampleCount {
    at_least_one,   // min(N, max(total, 1)): a video reporting no frames is still tried once
    at_most_total,  // min(N, total): a count of 0 leaves nothing to divide by
};

// The positions i * interval for i = 0 .. samples - 1, where interval is
// max(floor(total / samples), 1); none for a limit below 1. Throws std::domain_error when the samples
// come to 0 (only at_most_total with a count of 0); a negative count in that
// form gives no positions.
std::vector<std::int64_t> sample_positions(std::int64_t total, int limit, SampleCount form);

// Seeks to `position` and reads one frame; an empty picture when the read fails.
cv::Mat read_frame_at(cv::VideoCapture& capture, std::int64_t position);

// The frame with index `index` of a capture that has read nothing yet, reached
// by decoding and dropping the frames before it; an empty picture when the
// video ends first.
cv::Mat read_frame_in_sequence(cv::VideoCapture& capture, int index);

// A frame as read at one sample position.
struct SampledFrame {
    std::size_t index = 0;       // the position's place in the list
    std::int64_t position = 0;   // the frame number sought
    cv::Mat frame;               // 8-bit, three channels, blue first
};

// Seeks and reads the frame of each position in order and hands it to
// `visit`; a position whose frame cannot be read is skipped, the following
// ones keeping their index. Failures of `visit` propagate.
void for_each_sampled_frame(cv::VideoCapture& capture, const std::vector<std::int64_t>& positions,
                            const std::function<void(const SampledFrame&)>& visit);

}  // namespace quill
