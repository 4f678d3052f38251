// The one way the program runs the FFmpeg program: as a child process of
// util/child_process (no shell, /dev/null for its streams, killed and reaped
// at its time limit), writing one output file. What a run leaves that is no
// usable output is removed, so that nobody mistakes it for a result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"

namespace quill {

enum class FfmpegOutcome {
    produced,     // FFmpeg ended (whatever its status) leaving an output of the least useful size
    no_output,    // FFmpeg ended leaving no output, or a smaller one
    timed_out,    // killed at the time limit
    not_started,  // the program could not be started
};

struct FfmpegRun {
    FfmpegOutcome outcome = FfmpegOutcome::not_started;
    std::uintmax_t output_size = 0;  // of a produced output
    std::string error;               // why the program could not be started
};

// Runs the FFmpeg of the settings with `arguments` (those after the program
// name) for at most `time_limit`. Unless the outcome is `produced`, whatever
// it left at `output` is removed.
FfmpegRun run_ffmpeg(const Settings& settings, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds time_limit, const std::filesystem::path& output,
                     std::uintmax_t least_useful_size);

}  // namespace quill
