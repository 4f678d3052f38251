// The browser-playable preview of a video: "{id}.mp4" in the previews folder,
// transcoded by the FFmpeg program to H.264 and AAC with the index at the
// front, under the settings' time limit. The transcode may start before the
// item has its id (a preview draft) and is then named once the id is known.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "media/ffmpeg.h"
#include "util/temp_file.h"

namespace quill {

// The preview's path, or none when FFmpeg is missing, fails, or runs past the
// time limit of the settings. An existing preview is returned at once. Never
// throws.
std::optional<std::filesystem::path> generate_preview(const Settings& settings, const std::filesystem::path& file_path,
                                                      std::int64_t evidence_id);

// A preview transcode under way: FFmpeg writing into a hidden temporary file
// of the previews folder. Destroying a draft that was not finished stops
// FFmpeg and removes the file, so that a request that fails meanwhile leaves
// nothing behind.
struct PreviewDraft {
    TempFile file;  // declared first, so removed after FFmpeg has been stopped
    StartedFfmpeg transcode;
};

// Starts the preview transcode of a stored video, to be finished with
// finish_preview once the item has its id. None when FFmpeg is missing or the
// temporary file cannot be made. Never throws.
std::optional<PreviewDraft> start_preview(const Settings& settings, const std::filesystem::path& file_path);

// What generate_preview gives for the item, from the draft's transcode: waits
// for FFmpeg (killed once the settings' time limit has passed from this call)
// and moves its output to the preview's name. An existing preview is returned
// at once and the draft dropped. Never throws.
std::optional<std::filesystem::path> finish_preview(const Settings& settings, std::optional<PreviewDraft> draft,
                                                    std::int64_t evidence_id);

// FFmpeg's arguments after the program name.
std::vector<std::string> preview_arguments(const std::filesystem::path& file_path, const std::filesystem::path& output);

}  // namespace quill
