// Clips whose every pixel is given by expressions, stored losslessly as
// blue-green-red frames, so that a test knows the exact pixels an analysis
// reads.
#pragma once

#include <filesystem>
#include <string>

namespace quill::testing {

struct RgbClip {
    int width = 64;
    int height = 48;
    int frames = 30;
    int rate = 25;
    // ffmpeg geq expressions of the red, green and blue levels (0 to 255) in
    // X, Y (the pixel), N (the frame number), W and H; commas escaped as "\\,".
    std::string red = "128";
    std::string green = "128";
    std::string blue = "128";
};

// Makes `name` (an .avi file: uncompressed BGR) in `folder`; throws when
// ffmpeg cannot make it.
std::filesystem::path make_rgb_clip(const std::filesystem::path& folder, const std::string& name, const RgbClip& clip);

}  // namespace quill::testing
