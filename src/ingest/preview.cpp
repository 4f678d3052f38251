#include "ingest/preview.h"

#include <string>
#include <system_error>

#include "core/analysis.h"
#include "core/layout.h"
#include "media/ffmpeg.h"

namespace quill {

namespace {

// A file this small holds no playable video: FFmpeg failed early.
constexpr std::uintmax_t kLeastPreviewSize = 101;

// The preview already made for the item, if any.
std::optional<std::filesystem::path> existing_preview(const Settings& settings, std::int64_t evidence_id) {
    std::filesystem::path output = preview_path(settings, evidence_id);
    std::error_code failure;
    if (std::filesystem::exists(output, failure)) return output;
    return std::nullopt;
}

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
        preview = existing_preview(settings, evidence_id);
        if (preview) return;
        // What a killed or failed transcode leaves is no playable preview; the
        // runner removes it so that the preview route never serves it as one.
        const std::filesystem::path output = preview_path(settings, evidence_id);
        const FfmpegRun run = run_ffmpeg(settings, preview_arguments(file_path, output), settings.preview_time_limit,
                                         output, kLeastPreviewSize);
        if (run.outcome == FfmpegOutcome::produced) preview = output;
    });
    return preview;
}

std::optional<PreviewDraft> start_preview(const Settings& settings, const std::filesystem::path& file_path) {
    if (!settings.capabilities.has_ffmpeg) return std::nullopt;
    std::optional<PreviewDraft> draft;
    run_guarded([&] {
        // The name ends in ".mp4": FFmpeg chooses the container by it.
        TempFile file(settings.preview_dir, std::string(kIncomingPrefix), ".mp4");
        file.close();
        // FFmpeg makes the file itself, as it would under the preview's own
        // name, so that the preview is the same file either way; the name
        // stays this draft's to remove.
        std::error_code ignored;
        std::filesystem::remove(file.path(), ignored);
        StartedFfmpeg transcode(settings, preview_arguments(file_path, file.path()), file.path(), kLeastPreviewSize);
        draft.emplace(PreviewDraft{std::move(file), std::move(transcode)});
    });
    return draft;
}

std::optional<std::filesystem::path> finish_preview(const Settings& settings, std::optional<PreviewDraft> draft,
                                                    std::int64_t evidence_id) {
    if (!settings.capabilities.has_ffmpeg) return std::nullopt;
    std::optional<std::filesystem::path> preview;
    run_guarded([&] {
        preview = existing_preview(settings, evidence_id);
        if (preview || !draft) return;
        // The limit counts from here: the transcode has at least the time it
        // would have had running alone after the rest of the ingest.
        const FfmpegRun run = draft->transcode.finish(settings.preview_time_limit);
        if (run.outcome != FfmpegOutcome::produced) return;
        const std::filesystem::path output = preview_path(settings, evidence_id);
        std::error_code failure;
        if (draft->file.keep_as(output) || std::filesystem::exists(output, failure)) preview = output;
    });
    return preview;
}

}  // namespace quill
