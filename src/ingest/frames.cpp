/*
 * Seeks to chosen positions in a video, saves the frames found there as JPEG files and returns a
 * JSON entry for each file written. extract_frames opens the capture, settles the rate and the
 * folder, and passes a reader over that capture to write_sample_frames, which runs the loop.
 * Hashing has a guard of its own inside that loop, so a frame without a hash still gets its entry.
 */
#include "ingest/frames.h"

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/analysis.h"
#include "core/layout.h"
#include "media/frame_sampler.h"
#include "media/perceptual_hash.h"
#include "media/video_capture.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// OpenCV takes JPEG quality from 0 to 100, where a higher number means larger files and less loss.
constexpr int kJpegQuality = 85;
// The rate assumed for timestamps when the video reports none.
constexpr double kFallbackRate = 30.0;

// The hash stays empty when the conversion or the hashing fails, and the caller's loop goes on.
std::string frame_phash(const cv::Mat& frame) {
    std::string hash;
    run_guarded([&] {
        cv::Mat rgb;
        // OpenCV delivers frames as BGR, so without this step red and blue would change places in
        // the hash input.
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
        hash = phash_of_rgb(rgb);
    });
    return hash;
}

}  // namespace

// The rate divides each position, so it must not be zero; extract_frames sees to that before
// calling.
Json write_sample_frames(const FrameReader& read_frame, const std::vector<std::int64_t>& positions, double rate,
                         const std::filesystem::path& folder, std::int64_t evidence_id, bool with_hashes) {
    Json entries = Json::array();
    // A failure ends the work; the entries made so far stand.
    run_guarded([&] {
        for (std::size_t index = 0; index < positions.size(); ++index) {
            const std::int64_t position = positions[index];
            const cv::Mat frame = read_frame(position);
            if (frame.empty()) continue;
            // The number in the name is the index into the positions, not a count of entries: if
            // the second of three frames is unreadable, files 0 and 2 are written.
            const std::string name = frame_file_name(static_cast<int>(index));
            // A frame that did not reach the disk gets no entry: its row
            // would name a file that does not exist.
            if (!cv::imwrite((folder / name).string(), frame, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) continue;
            // The time is computed from position and rate: position 100 at 30 frames a second
            // gives 3.333, stored as 3.33.
            const double timestamp = static_cast<double>(position) / rate;
            entries.push_back(Json{{"frame_number", position},
                                   {"timestamp_sec", round_half_even(timestamp, 2)},
                                   {"file_path", frame_entry_name(evidence_id, static_cast<int>(index))},
                                   {"phash", with_hashes ? frame_phash(frame) : std::string()}});
        }
    });
    return entries;
}

Json extract_frames(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                    int count) {
    const Capabilities& capabilities = settings.capabilities;
    Json entries = Json::array();
    if (!capabilities.has_opencv) return entries;
    run_guarded([&] {
        cv::VideoCapture capture;
        if (!open_video_capture(capture, file_path)) return;
        const std::int64_t total = capture_integer(capture, cv::CAP_PROP_FRAME_COUNT);
        double rate = capture.get(cv::CAP_PROP_FPS);
        // A rate of zero, NaN or infinity would give meaningless timestamps, so the fallback takes
        // its place.
        if (!std::isfinite(rate) || rate == 0) rate = kFallbackRate;

        const std::filesystem::path folder = frame_folder(settings, evidence_id);
        // cv::imwrite does not create folders, so this must come before the first frame is
        // written. A folder that already exists is no error.
        std::filesystem::create_directories(folder);
        // The reader holds the capture by reference and must not outlive this block; it is used up
        // within the call below.
        const FrameReader read_frame = [&capture](std::int64_t position) { return read_frame_at(capture, position); };
        entries = write_sample_frames(read_frame, sample_positions(total, count, SampleCount::at_least_one), rate,
                                      folder, evidence_id, capabilities.has_perceptual_hash && capabilities.has_imaging);
    });
    return entries;
}

}  // namespace quill
