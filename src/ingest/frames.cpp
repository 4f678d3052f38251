#include "ingest/frames.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "ingest/perceptual_hash.h"
#include "ingest/video_capture.h"
#include "util/text_forms.h"

namespace quill {

namespace {

constexpr int kJpegQuality = 85;
// The rate assumed for timestamps when the video reports none.
constexpr double kFallbackRate = 30.0;

std::int64_t floor_divide(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t quotient = numerator / denominator;
    return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

std::string frame_phash(const cv::Mat& frame) {
    try {
        cv::Mat rgb;
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
        return phash_of_rgb(rgb);
    } catch (...) {
        return "";
    }
}

}  // namespace

std::filesystem::path frame_folder(const Settings& settings, std::int64_t evidence_id) {
    return settings.frames_dir / std::to_string(evidence_id);
}

std::string frame_file_name(int index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "frame_" + digits + ".jpg";
}

std::vector<std::int64_t> sample_positions(std::int64_t total, int count) {
    if (count < 1) return {};
    std::int64_t samples = count;
    if (total < samples) samples = std::max<std::int64_t>(total, 1);
    const std::int64_t interval = std::max<std::int64_t>(floor_divide(total, samples), 1);
    std::vector<std::int64_t> positions;
    for (std::int64_t i = 0; i < samples; ++i) positions.push_back(i * interval);
    return positions;
}

Json write_sample_frames(const FrameReader& read_frame, const std::vector<std::int64_t>& positions, double rate,
                         const std::filesystem::path& folder, std::int64_t evidence_id, bool with_hashes) {
    Json entries = Json::array();
    try {
        for (std::size_t index = 0; index < positions.size(); ++index) {
            const std::int64_t position = positions[index];
            const cv::Mat frame = read_frame(position);
            if (frame.empty()) continue;
            const std::string name = frame_file_name(static_cast<int>(index));
            // A frame that did not reach the disk gets no entry: its row
            // would name a file that does not exist.
            if (!cv::imwrite((folder / name).string(), frame, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) continue;
            const double timestamp = static_cast<double>(position) / rate;
            entries.push_back(Json{{"frame_number", position},
                                   {"timestamp_sec", round_half_even(timestamp, 2)},
                                   {"file_path", std::to_string(evidence_id) + "/" + name},
                                   {"phash", with_hashes ? frame_phash(frame) : std::string()}});
        }
    } catch (...) {
        // The entries made so far stand.
    }
    return entries;
}

Json extract_frames(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                    int count) {
    const Capabilities& capabilities = settings.capabilities;
    if (!capabilities.has_opencv) return Json::array();
    try {
        cv::VideoCapture capture;
        if (!open_video_capture(capture, file_path)) return Json::array();
        const std::int64_t total = capture_integer(capture, cv::CAP_PROP_FRAME_COUNT);
        double rate = capture.get(cv::CAP_PROP_FPS);
        if (!std::isfinite(rate) || rate == 0) rate = kFallbackRate;

        const std::filesystem::path folder = frame_folder(settings, evidence_id);
        std::filesystem::create_directories(folder);
        const FrameReader read_frame = [&capture](std::int64_t position) {
            cv::Mat frame;
            capture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(position));
            if (!capture.read(frame)) return cv::Mat();
            return frame;
        };
        return write_sample_frames(read_frame, sample_positions(total, count), rate, folder, evidence_id,
                                   capabilities.has_perceptual_hash && capabilities.has_imaging);
    } catch (...) {
        return Json::array();
    }
}

}  // namespace quill
