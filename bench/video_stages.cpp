// Times each stage of a video's ingest on one clip, beside the cost that no
// ingest can avoid: seeking to and decoding the eight sample frames; then the
// whole ingest of the clip (as an upload would have it: stored, analysed, its
// row, frames, thumbnail and preview) beside its preview transcode alone.
// Usage: video_stages CLIP WORK_FOLDER
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <opencv2/videoio.hpp>
#include <string>

#include "core/layout.h"
#include "core/settings.h"
#include "ingest/digests.h"
#include "ingest/frames.h"
#include "ingest/ingest.h"
#include "media/perceptual_hash.h"
#include "ingest/preview.h"
#include "ingest/records.h"
#include "ingest/thumbnail.h"
#include "media/frame_sampler.h"
#include "media/video_capture.h"
#include "ingest/video_metadata.h"
#include "store/schema.h"
#include "util/temp_file.h"
#include "util/text_forms.h"

using namespace quill;

namespace {

// Wall time from a monotonic clock, so a change of the system's time cannot bend a figure. Time
// spent waiting for a child process counts too, and an exception in the work passes through
// without giving a figure.
double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds used by reaped children so far: unlike wall time, not
// stretched by whatever else the machine runs.
double children_cpu_seconds() {
    // The kernel adds a child to this total only once it has been waited for, so the difference of
    // two readings covers a child that ended and was reaped between them, not one still running.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Whole seconds and microseconds are summed apart and then joined, so no carry is needed: 1 s
    // and 700000 us of user time with 0 s and 600000 us of system time give 1 + 1.3 = 2.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used by this process so far (all its threads).
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The clip as an upload leaves it for ingest: a temporary file of the upload
// folder with its digests.
ReceivedFile received_copy(const Settings& settings, const std::filesystem::path& clip) {
    ReceivedFile file;
    file.field = "file";
    file.client_name = clip.filename().string();
    file.content_type = "video/mp4";
    // The upload folder must exist by now; main's empty_folders makes it before this is called.
    file.file = TempFile(settings.upload_dir, std::string(kIncomingPrefix));
    file.file.close();
    // Without overwrite_existing, copy_file would throw on a path where a file already stands.
    std::filesystem::copy_file(clip, file.file.path(), std::filesystem::copy_options::overwrite_existing);
    // Size and digests are read from the clip, whose bytes the copy shares. main calls this before
    // it starts the clock, so neither the copying nor the digests count in the whole ingest's
    // figure.
    file.size = std::filesystem::file_size(clip);
    file.digests = digest_file(clip);
    return file;
}

// Pads the label to 44 columns: "thumbnail" has 9 characters and gets 35 spaces. A label of 44 or
// more gets one space; without that case the unsigned subtraction would wrap to a huge count.
void print(const std::string& label, double seconds) {
    std::cout << "  " << label << std::string(label.size() < 44 ? 44 - label.size() : 1, ' ')
              << format_fixed(seconds, 3) << " s\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Usage: video_stages CLIP WORK_FOLDER\n";
        return 2;
    }
    const std::filesystem::path clip = std::filesystem::absolute(argv[1]);
    Settings settings = settings_for_base(std::filesystem::absolute(argv[2]));
    // Deletes the database and everything in these four folders under WORK_FOLDER, so that folder
    // must hold nothing worth keeping. It runs once before the stages and again before the whole
    // ingest, which thus finds nothing left over from them.
    const auto empty_folders = [&] {
        std::filesystem::remove(settings.db_path);
        for (const auto& folder : {settings.upload_dir, settings.thumb_dir, settings.frames_dir, settings.preview_dir}) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
        }
    };
    empty_folders();
    // FFmpeg is taken as present, not probed for, and given by bare name instead of a full path.
    settings.capabilities.has_ffmpeg = true;
    settings.ffmpeg_path = "ffmpeg";

    // Opening the clip is part of the floor. When it fails, the work returns early and the figure
    // holds only the failed attempt.
    const double baseline = seconds_of([&] {
        cv::VideoCapture capture;
        if (!open_video_capture(capture, clip)) return;
        const auto total = capture_integer(capture, cv::CAP_PROP_FRAME_COUNT);
        cv::Mat frame;
        for (const std::int64_t position : sample_positions(total, 8, SampleCount::at_least_one)) {
            // Each position is sought before its read, and each frame lands in the same Mat, so
            // nothing is kept or written.
            capture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(position));
            capture.read(frame);
        }
    });

    // This and the stream stage are timed only to be printed. The sum below takes metadata_total
    // instead, so that metadata work is not counted twice.
    const double container = seconds_of([&] {
        Json record = video_metadata_record();
        if (auto items = read_container_items(clip)) apply_container_items(record, *items);
    });
    const double stream = seconds_of([&] { read_stream_properties(clip); });
    Json metadata;
    const double metadata_total = seconds_of([&] { metadata = extract_video_metadata(clip, settings.capabilities); });
    Json hashes = hashes_record();
    const double hashing = seconds_of([&] { add_video_hashes(hashes, clip, settings.capabilities); });
    // The stages are called directly with 1 as the item's id; the database was removed above and
    // is not made again until the whole ingest.
    const double thumbnail = seconds_of([&] { generate_thumbnail(settings, clip, 1, "video"); });
    Json frames;
    const double sampling = seconds_of([&] { frames = extract_frames(settings, clip, 1, 8); });
    const double everything_else = metadata_total + hashing + thumbnail + sampling;
    std::optional<std::filesystem::path> preview;
    // Read right before the transcode, so that children reaped by earlier stages drop out of the
    // difference.
    const double cpu_before = children_cpu_seconds();
    const double transcode = seconds_of([&] { preview = generate_preview(settings, clip, 1); });
    const double transcode_cpu = children_cpu_seconds() - cpu_before;

    std::cout << "Clip: " << clip.string() << " (" << metadata["fields"].value("Resolution", "?") << ", "
              << metadata["frame_count"] << " frames, " << metadata["duration"] << " s)\n";
    print("8 sample positions alone (the floor)", baseline);
    print("container stage (libavformat, headers)", container);
    print("stream stage (OpenCV properties)", stream);
    print("video metadata in all", metadata_total);
    print("11th-frame hashes", hashing);
    print("thumbnail", thumbnail);
    print("8 sample frames, JPEGs and pHashes", sampling);
    print("everything but the transcode", everything_else);
    // With 0.90 s for the stages and 0.60 s for the floor this prints 1.50, just on the target.
    // The transcode is in neither number.
    std::cout << "  ratio to the floor                          " << format_fixed(everything_else / baseline, 2)
              << " (target at most 1.50)\n";
    print("preview transcode (through the service)", transcode);
    print("  its CPU time (user + system)", transcode_cpu);
    std::cout << "  frames written: " << frames.size() << ", preview: " << (preview ? "yes" : "no") << ", phash: \""
              << hashes["phash"].get<std::string>() << "\"\n";

    // The whole ingest, then the transcode alone once more, one after the
    // other, so that both meet the same machine.
    empty_folders();
    // empty_folders removed the database file, so its tables are made anew before the ingest,
    // outside the timed part.
    init_db(settings.db_path);
    init_forensic_db(settings.db_path);
    ReceivedFile received = received_copy(settings, clip);
    const double own_cpu_before = own_cpu_seconds();
    // Starts from the same own reading as the line before. If own CPU goes from 2 to 3 s and the
    // children's from 10 to 14 s, the ingest's CPU is 17 - 12 = 5 s, of which 1 s is this
    // process's.
    const double ingest_cpu_before = own_cpu_before + children_cpu_seconds();
    IngestResult ingested;
    const double ingest = seconds_of([&] { ingested = ingest_file(settings, received, IngestOptions{}); });
    const double ingest_cpu = own_cpu_seconds() + children_cpu_seconds() - ingest_cpu_before;
    const double ingest_own_cpu = own_cpu_seconds() - own_cpu_before;
    // Looked up on disk under the id the ingest gave, so it tells whether a preview file is really
    // there.
    const bool ingest_preview = std::filesystem::exists(preview_path(settings, ingested.id));
    const double alone_cpu_before = children_cpu_seconds();
    // The next id gives this transcode an item number of its own, apart from the ingest's preview.
    // The result replaces the one from the stages, which has already been printed.
    const double alone = seconds_of([&] { preview = generate_preview(settings, clip, ingested.id + 1); });
    const double alone_cpu = children_cpu_seconds() - alone_cpu_before;

    std::cout << "Whole ingest beside the transcode alone:\n";
    print("whole ingest (item " + std::to_string(ingested.id) + ")", ingest);
    print("  its CPU time (this process and FFmpeg)", ingest_cpu);
    print("    of which this process (all but FFmpeg)", ingest_own_cpu);
    print("preview transcode alone", alone);
    print("  its CPU time (user + system)", alone_cpu);
    // An ingest of 11.5 s beside a transcode of 10 s gives 1.15. The targets are only printed: the
    // program returns 0 whatever the ratios are.
    std::cout << "  ratio, wall time                            " << format_fixed(ingest / alone, 2)
              << " (target at most 1.15)\n";
    std::cout << "  ratio, CPU time                             " << format_fixed(ingest_cpu / alone_cpu, 2) << "\n";
    std::cout << "  ingest preview: " << (ingest_preview ? "yes" : "no")
              << ", transcode alone preview: " << (preview ? "yes" : "no") << "\n";
    return 0;
}
