/*
 * Runs one FFmpeg child and ties its output file to the outcome: the file is kept only when the
 * child exits in time and leaves enough bytes. The settled flag marks that the child and output
 * have been dealt with. Either finishing or abandoning sets it, and destruction before that ends
 * the child and removes the output.
 */
#include "media/ffmpeg.h"

#include <system_error>

#include "util/child_process.h"

namespace quill {

StartedFfmpeg::StartedFfmpeg(const Settings& settings, const std::vector<std::string>& arguments,
                             std::filesystem::path output, std::uintmax_t least_useful_size)
    : output_(std::move(output)), least_useful_size_(least_useful_size) {
    // The program path goes first, as argv[0], ahead of the caller's arguments.
    std::vector<std::string> command_line{settings.ffmpeg_path};
    command_line.insert(command_line.end(), arguments.begin(), arguments.end());
    // FFmpeg decodes the same untrusted files the workers do, under the same
    // memory bound.
    ChildSetup setup;
    setup.address_space = settings.decoder_memory_bytes;
    child_ = ChildProcess::start(settings.ffmpeg_path, command_line, setup, &error_);
}

StartedFfmpeg::StartedFfmpeg(StartedFfmpeg&& other) noexcept
    : child_(std::move(other.child_)),
      error_(std::move(other.error_)),
      output_(std::move(other.output_)),
      least_useful_size_(other.least_useful_size_),
      settled_(other.settled_) {
    other.child_.reset();
    // Without this, the moved-from object's destructor would still try to remove an output that
    // now belongs to the new object.
    other.settled_ = true;
}

StartedFfmpeg& StartedFfmpeg::operator=(StartedFfmpeg&& other) noexcept {
    if (this != &other) {
        // The run held so far is ended and its output removed before its members are overwritten.
        abandon();
        child_ = std::move(other.child_);
        error_ = std::move(other.error_);
        output_ = std::move(other.output_);
        least_useful_size_ = other.least_useful_size_;
        settled_ = other.settled_;
        other.child_.reset();
        other.settled_ = true;
    }
    return *this;
}

StartedFfmpeg::~StartedFfmpeg() { abandon(); }

void StartedFfmpeg::abandon() {
    if (settled_) return;
    settled_ = true;
    // The child goes first: a running FFmpeg could write the output again.
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove(output_, ignored);
}

FfmpegRun StartedFfmpeg::finish(std::chrono::milliseconds time_limit) {
    FfmpegRun run;
    run.error = error_;
    // A repeated call, or one on a moved-from object, leaves the file system alone.
    if (settled_) return run;
    settled_ = true;
    ChildOutcome outcome = ChildOutcome::not_started;
    if (child_) {
        outcome = child_->wait_for(time_limit) ? ChildOutcome::exited : ChildOutcome::timed_out;
        child_.reset();  // kills and reaps one that ran past the limit
    }
    std::error_code failure;
    const std::uintmax_t size = std::filesystem::file_size(output_, failure);
    // On failure file_size returns the largest uintmax_t, which would pass the size test alone,
    // hence the separate check of the error code. With a least size of 1000, a file of 999 bytes
    // counts as no output.
    if (outcome == ChildOutcome::exited && !failure && size >= least_useful_size_) {
        run.outcome = FfmpegOutcome::produced;
        run.output_size = size;
        return run;
    }
    switch (outcome) {
        case ChildOutcome::exited: run.outcome = FfmpegOutcome::no_output; break;
        case ChildOutcome::timed_out: run.outcome = FfmpegOutcome::timed_out; break;
        case ChildOutcome::not_started: run.outcome = FfmpegOutcome::not_started; break;
    }
    // Partial output is removed even after a timeout that left a large file.
    std::filesystem::remove(output_, failure);
    return run;
}

FfmpegRun run_ffmpeg(const Settings& settings, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds time_limit, const std::filesystem::path& output,
                     std::uintmax_t least_useful_size) {
    // The temporary is settled by finish, so its destructor leaves a produced file in place.
    return StartedFfmpeg(settings, arguments, output, least_useful_size).finish(time_limit);
}

}  // namespace quill
