/*
 * Turns three per-channel expressions into one geq filter for make_clip; planar gbrp lets geq
 * compute red, green and blue directly, and the rawvideo codec replaces the H.264 arguments.
 */
#include "support/rgb_clips.h"

#include "support/video_fixtures.h"

namespace quill::testing {

std::filesystem::path make_rgb_clip(const std::filesystem::path& folder, const std::string& name, const RgbClip& clip) {
    ClipOptions options;
    options.width = clip.width;
    options.height = clip.height;
    options.frames = clip.frames;
    options.rate = clip.rate;
    options.filter = "format=gbrp,geq=r='" + clip.red + "':g='" + clip.green + "':b='" + clip.blue + "'";
    options.video_codec = {"-c:v", "rawvideo", "-pix_fmt", "bgr24"};
    return make_clip(folder, name, options);
}

}  // namespace quill::testing
