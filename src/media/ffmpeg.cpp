#include "media/ffmpeg.h"

#include <system_error>

#include "util/child_process.h"

namespace quill {

FfmpegRun run_ffmpeg(const Settings& settings, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds time_limit, const std::filesystem::path& output,
                     std::uintmax_t least_useful_size) {
    std::vector<std::string> command_line{settings.ffmpeg_path};
    command_line.insert(command_line.end(), arguments.begin(), arguments.end());
    // FFmpeg decodes the same untrusted files the workers do, under the same
    // memory bound.
    ChildSetup setup;
    setup.address_space = settings.decoder_memory_bytes;
    const ChildResult child = run_child_process(settings.ffmpeg_path, command_line, time_limit, setup);

    FfmpegRun run;
    run.error = child.error;
    std::error_code failure;
    const std::uintmax_t size = std::filesystem::file_size(output, failure);
    if (child.outcome == ChildOutcome::exited && !failure && size >= least_useful_size) {
        run.outcome = FfmpegOutcome::produced;
        run.output_size = size;
        return run;
    }
    switch (child.outcome) {
        case ChildOutcome::exited: run.outcome = FfmpegOutcome::no_output; break;
        case ChildOutcome::timed_out: run.outcome = FfmpegOutcome::timed_out; break;
        case ChildOutcome::not_started: run.outcome = FfmpegOutcome::not_started; break;
    }
    std::filesystem::remove(output, failure);
    return run;
}

}  // namespace quill
