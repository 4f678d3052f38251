#include "ingest/preview.h"

#include <system_error>
#include <vector>

#include "util/child_process.h"

namespace quill {

namespace {

// A file this small holds no playable video: FFmpeg failed early.
constexpr std::uintmax_t kSmallestPreview = 100;

}  // namespace

std::filesystem::path preview_path(const Settings& settings, std::int64_t evidence_id) {
    return settings.preview_dir / (std::to_string(evidence_id) + ".mp4");
}

std::vector<std::string> preview_arguments(const std::string& program, const std::filesystem::path& file_path,
                                           const std::filesystem::path& output) {
    return {program, "-i",   file_path.string(), "-c:v",     "libx264",    "-preset", "fast", "-crf", "23", "-c:a",
            "aac",   "-b:a", "128k",             "-movflags", "+faststart", "-y",      output.string()};
}

std::optional<std::filesystem::path> generate_preview(const Settings& settings, const std::filesystem::path& file_path,
                                                      std::int64_t evidence_id) {
    if (!settings.capabilities.has_ffmpeg) return std::nullopt;
    try {
        const std::filesystem::path output = preview_path(settings, evidence_id);
        std::error_code failure;
        if (std::filesystem::exists(output, failure)) return output;

        const ChildResult result =
            run_child_process(settings.ffmpeg_path, preview_arguments(settings.ffmpeg_path, file_path, output),
                              settings.preview_time_limit);
        if (result.outcome == ChildOutcome::not_started) return std::nullopt;
        const auto size = std::filesystem::file_size(output, failure);
        if (result.outcome == ChildOutcome::exited && !failure && size > kSmallestPreview) return output;
        // What a killed or failed transcode left is no playable preview; the
        // preview route must not serve it as one.
        std::filesystem::remove(output, failure);
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
