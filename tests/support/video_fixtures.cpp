/*
 * Builds ffmpeg and ffprobe command lines, runs them as child processes and turns a failure into
 * an exception. make_clip chooses a source, a filter, a codec and tags from ClipOptions, in the
 * order in which ffmpeg expects inputs before output options. A numbered clip carries its frame
 * number as a grey level, which numbered_frame_position decodes again, so the formulas in the two
 * functions must change together.
 */
#include "support/video_fixtures.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "support/test_app.h"
#include "util/child_process.h"

namespace quill::testing {

namespace {

// A program that runs longer than this makes run_program return false.
constexpr std::chrono::seconds kProgramLimit{120};

}  // namespace

Settings settings_in(const std::filesystem::path& base, const Capabilities& capabilities) {
    Settings settings = settings_for_base(base);
    settings.capabilities = capabilities;
    settings.ffmpeg_path = "ffmpeg";
    for (const auto& folder : {settings.upload_dir, settings.thumb_dir, settings.frames_dir, settings.preview_dir,
                               settings.export_dir}) {
        std::filesystem::create_directories(folder);
    }
    return settings;
}

// The first argument is both the program to start and its argv[0], so the list must not be empty.
// The outcome is tested before the exit code, so a program that timed out or never started counts
// as failed.
bool run_program(const std::vector<std::string>& arguments) {
    ChildResult result = run_child_process(arguments.front(), arguments, kProgramLimit);
    return result.outcome == ChildOutcome::exited && result.exit_code == 0;
}

std::filesystem::path make_clip(const std::filesystem::path& folder, const std::string& name,
                                const ClipOptions& options) {
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    const std::string rate = std::to_string(options.rate);
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-f", "lavfi"};
    if (options.numbered_frames) {
        arguments.insert(arguments.end(), {"-i", "color=c=gray:s=" + size + ":r=" + rate});
    } else {
        arguments.insert(arguments.end(), {"-i", "testsrc2=s=" + size + ":r=" + rate});
    }
    // The sine source has no end of its own; -shortest below stops the sound with the picture.
    if (options.audio) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100"});
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(options.frames)});
    std::string filter = options.filter;
    // Replaces any filter the caller gave. Frame 37 gets luma 16 + 2 * 37 = 90, and the modulo
    // keeps the highest level at 16 + 198 = 214, inside the video range that ends at 235. The
    // comma is escaped because a bare one would end the geq filter.
    if (options.numbered_frames) filter = "format=yuv420p,geq=lum=16+2*mod(N\\,100):cb=128:cr=128";
    if (!filter.empty()) arguments.insert(arguments.end(), {"-vf", filter});
    if (options.video_codec.empty()) {
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        // Lossless, so that a numbered frame keeps its exact grey level.
        if (options.numbered_frames) arguments.insert(arguments.end(), {"-qp", "0"});
    } else {
        arguments.insert(arguments.end(), options.video_codec.begin(), options.video_codec.end());
    }
    if (options.audio) arguments.insert(arguments.end(), {"-c:a", "aac", "-shortest"});
    // Drops the source's metadata and ffmpeg's own encoder tags, so that the clip holds just the
    // tags asked for in the next step.
    if (!options.keep_own_tags) {
        arguments.insert(arguments.end(), {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
                                           "-map_metadata", "-1"});
    }
    for (const auto& [key, value] : options.tags) arguments.insert(arguments.end(), {"-metadata", key + "=" + value});
    const std::filesystem::path output = folder / name;
    arguments.push_back(output.string());
    if (!run_program(arguments) || !std::filesystem::exists(output)) {
        throw std::runtime_error("ffmpeg could not make the clip " + name + ".");
    }
    return output;
}

int numbered_frame_position(const cv::Mat& frame) {
    cv::Mat grey;
    if (frame.channels() == 3) cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else grey = frame;
    // Video levels 16 + 2n come back as full-range greys of 255 / 219 per level.
    const double level = cv::mean(grey)[0] * 219.0 / 255.0 + 16.0;
    // Frame 37 was stored as level 90 and reads back as grey 86; 86 * 219 / 255 + 16 is about
    // 89.86, and half the distance to 16 is 36.93, which rounds to 37. The step of two levels per
    // frame absorbs such rounding.
    return static_cast<int>(std::lround((level - 16.0) / 2.0));
}

std::string ffprobe_output(const std::vector<std::string>& arguments) {
    // run_program discards standard output, so ffprobe writes to a file, which is read before the
    // folder is removed on return.
    TempDir folder;
    const std::filesystem::path output = folder.path() / "ffprobe.txt";
    std::vector<std::string> command{"ffprobe", "-v", "error", "-o", output.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (!run_program(command)) throw std::runtime_error("ffprobe failed.");
    return read_file(output);
}

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not be started as a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::filesystem::path truncated_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::uintmax_t length) {
    // A length beyond the end of the file copies all of it.
    write_file(target, read_file(source).substr(0, length));
    return target;
}

}  // namespace quill::testing
