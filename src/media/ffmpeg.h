// The one way the program runs the FFmpeg program: as a child process of
// util/child_process (no shell, /dev/null for its streams, killed and reaped
// at its time limit), writing one output file. What a run leaves that is no
// usable output is removed, so that nobody mistakes it for a result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "util/child_process.h"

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

// The same run split in two, so that the caller can work while FFmpeg runs:
// started by the constructor, judged by finish() as run_ffmpeg judges it.
// Destroying a run that was not finished kills and reaps FFmpeg and removes
// whatever it left at its output: an abandoned run produces nothing.
class StartedFfmpeg {
public:
    StartedFfmpeg(const Settings& settings, const std::vector<std::string>& arguments, std::filesystem::path output,
                  std::uintmax_t least_useful_size);
    StartedFfmpeg(StartedFfmpeg&& other) noexcept;
    StartedFfmpeg& operator=(StartedFfmpeg&& other) noexcept;
    StartedFfmpeg(const StartedFfmpeg&) = delete;
    StartedFfmpeg& operator=(const StartedFfmpeg&) = delete;
    ~StartedFfmpeg();

    // Waits until FFmpeg ends or `time_limit` passes from now; at the limit
    // it is killed. Once only: a second call finds nothing produced.
    FfmpegRun finish(std::chrono::milliseconds time_limit);

private:
    void abandon();

    std::optional<ChildProcess> child_;
    std::string error_;  // why the program could not be started
    std::filesystem::path output_;
    std::uintmax_t least_useful_size_ = 0;
    bool settled_ = false;  // finished, abandoned or moved from
};

}  // namespace quill
