/*
 * Turns a frame count and a limit into evenly spaced frame numbers, then seeks to each in turn on
 * one shared capture, whose read position every call here moves.
 */
#include "media/frame_sampler.h"

#include <algorithm>
#include <stdexcept>

namespace quill {

namespace {

// C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one: -7
// / 2 gives -3, then -4.
std::int64_t floor_divide(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t quotient = numerator / denominator;
    return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

}  // namespace

std::vector<std::int64_t> sample_positions(std::int64_t total, int limit, SampleCount form) {
    if (limit < 1) return {};
    const std::int64_t reachable = form == SampleCount::at_least_one ? std::max<std::int64_t>(total, 1) : total;
    const std::int64_t samples = std::min<std::int64_t>(limit, reachable);
    // A negative count passes this check, and the loop below then runs zero times.
    if (samples == 0) throw std::domain_error("The video reports no frames, so no frame can be sampled.");
    // For total 10 and limit 4 the interval is 2, giving 0, 2, 4, 6; the minimum of 1 matters only
    // when total is below 1.
    const std::int64_t interval = std::max<std::int64_t>(floor_divide(total, samples), 1);
    std::vector<std::int64_t> positions;
    for (std::int64_t i = 0; i < samples; ++i) positions.push_back(i * interval);
    return positions;
}

cv::Mat read_frame_at(cv::VideoCapture& capture, std::int64_t position) {
    cv::Mat frame;
    capture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(position));
    if (!capture.read(frame)) return cv::Mat();
    return frame;
}

cv::Mat read_frame_in_sequence(cv::VideoCapture& capture, int index) {
    // An index of 0 or less drops nothing and reads the next frame.
    for (int dropped = 0; dropped < index; ++dropped) {
        if (!capture.grab()) return cv::Mat();
    }
    cv::Mat frame;
    if (!capture.read(frame)) return cv::Mat();
    return frame;
}

void for_each_sampled_frame(cv::VideoCapture& capture, const std::vector<std::int64_t>& positions,
                            const std::function<void(const SampledFrame&)>& visit) {
    for (std::size_t index = 0; index < positions.size(); ++index) {
        SampledFrame sampled{index, positions[index], read_frame_at(capture, positions[index])};
        if (sampled.frame.empty()) continue;
        visit(sampled);
    }
}

}  // namespace quill
