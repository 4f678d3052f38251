#include "ingest/preview.h"

#include <system_error>

#include "core/analysis.h"
#include "core/layout.h"
#include "media/ffmpeg.h"

namespace quill {

namespace {

// A file this small holds no playable video: FFmpeg failed early.
constexpr std::uintmax_t kLeastPreviewSize = 101;

}  // namespace

std::vector<std::string> preview_arguments(const std::filesystem::path& file_path, const std::filesystem::path& output) {
    return {"-i",  file_path.string(), "-c:v", "libx264",    "-preset", "fast", "-crf",         "23",
            "-c:a", "aac",             "-b:a", "128k",       "-movflags", "+faststart", "-y", output.string()};
}

std::optional<std::filesystem::path> generate_preview(const Settings& settings, const std::filesystem::path& file_path,
                                                      std::int64_t evidence_id) {
    if (!settings.capabilities.has_ffmpeg) return std::nullopt;
    std::optional<std::filesystem::path> preview;
    run_guarded([&] {
        const std::filesystem::path output = preview_path(settings, evidence_id);
        std::error_code failure;
        if (std::filesystem::exists(output, failure)) {
            preview = output;
            return;
        }
        // What a killed or failed transcode leaves is no playable preview; the
        // runner removes it so that the preview route never serves it as one.
        const FfmpegRun run = run_ffmpeg(settings, preview_arguments(file_path, output), settings.preview_time_limit,
                                         output, kLeastPreviewSize);
        if (run.outcome == FfmpegOutcome::produced) preview = output;
    });
    return preview;
}

}  // namespace quill
