// Tiny video clips made at test time with the ffmpeg program, and what tests
// need to read them back.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"

namespace quill::testing {

struct ClipOptions {
    int width = 64;
    int height = 48;
    int frames = 30;
    int rate = 25;
    bool audio = false;
    // Each frame is a flat grey whose level tells its position (see
    // numbered_frame_position); otherwise a moving test picture.
    bool numbered_frames = false;
    // Container tags (-metadata key=value); the clip is otherwise made
    // without any tag that the program would add itself.
    std::vector<std::pair<std::string, std::string>> tags;
    // A filter chain applied after the source (for example a crop to a size
    // that the source cannot make).
    std::string filter;
    // Replaces the H.264 encoding arguments (for example raw video in AVI).
    std::vector<std::string> video_codec;
    // Leaves the tags that ffmpeg writes by itself (the encoder among them).
    bool keep_own_tags = false;
};

// Settings for a base folder, with its data folders made.
Settings settings_in(const std::filesystem::path& base, const Capabilities& capabilities);

// Makes `name` in `folder`; throws when ffmpeg cannot make it.
std::filesystem::path make_clip(const std::filesystem::path& folder, const std::string& name,
                                const ClipOptions& options);

// The position (modulo 100) of a frame of a numbered clip, from its grey level.
int numbered_frame_position(const cv::Mat& frame);

// Runs a program to its end (no shell, output discarded); true when it exited with 0.
bool run_program(const std::vector<std::string>& arguments);

// Runs ffprobe with `arguments` and returns what it printed.
std::string ffprobe_output(const std::vector<std::string>& arguments);

// Writes an executable shell script.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

// A copy of the first `length` bytes of a file.
std::filesystem::path truncated_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::uintmax_t length);

}  // namespace quill::testing
