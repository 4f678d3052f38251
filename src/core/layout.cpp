/*
 * Builds the paths and file names of the data folders from the settings and an id, a stored name
 * or a time. Most functions only join text and touch no disk; existing_stored_file also asks
 * whether the file is there. A name read from a row passes through resolve_stored_name first,
 * while upload_path and export_path join whatever they are given.
 */
#include "core/layout.h"

#include "util/contained_path.h"
#include "util/text_forms.h"

namespace quill {

std::filesystem::path upload_path(const Settings& settings, std::string_view stored_name) {
    // An absolute name would replace upload_dir in this join and `..` stays as written, so callers
    // must pass a name the program made.
    return settings.upload_dir / std::filesystem::path(std::string(stored_name));
}

std::optional<std::filesystem::path> resolve_stored_name(const Settings& settings, std::string_view stored_name) {
    return contained_path(settings.upload_dir, stored_name);
}

std::optional<std::filesystem::path> existing_stored_file(const Settings& settings, const Json& stored_name) {
    // A row may hold null here; that counts as no file, and get_ref below would throw on it.
    if (!stored_name.is_string()) return std::nullopt;
    auto path = resolve_stored_name(settings, stored_name.get_ref<const std::string&>());
    // With an error code, exists reports a failed lookup instead of throwing, and the failure
    // counts as a missing file.
    std::error_code error;
    if (!path || !std::filesystem::exists(*path, error)) return std::nullopt;
    return path;
}

std::filesystem::path thumbnail_path(const Settings& settings, std::int64_t evidence_id) {
    return settings.thumb_dir / (std::to_string(evidence_id) + ".jpg");
}

std::filesystem::path frame_folder(const Settings& settings, std::int64_t evidence_id) {
    return settings.frames_dir / std::to_string(evidence_id);
}

std::string frame_file_name(int index) {
    std::string digits = std::to_string(index);
    // Pads to four digits and cuts nothing: 3 gives "0003" and 12345 stays whole. Names therefore
    // sort in index order up to 9999.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "frame_" + digits + ".jpg";
}

std::string frame_entry_name(std::int64_t evidence_id, int index) {
    return std::to_string(evidence_id) + "/" + frame_file_name(index);
}

std::filesystem::path preview_path(const Settings& settings, std::int64_t evidence_id) {
    return settings.preview_dir / (std::to_string(evidence_id) + ".mp4");
}

std::filesystem::path unclaimed_uploads_folder(const Settings& settings) {
    return settings.base_dir / "unclaimed_uploads";
}

bool is_audio_wav_name(std::string_view file_name) {
    constexpr std::string_view prefix = "audio_";
    constexpr std::string_view suffix = ".wav";
    if (!file_name.starts_with(prefix) || !file_name.ends_with(suffix)) return false;
    // The prefix holds no dot, so it cannot overlap the suffix and the subtraction cannot wrap.
    // "audio_12.wav" leaves "12"; "audio_.wav" leaves nothing and is refused.
    const std::string_view digits = file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::filesystem::path audio_wav_path(const Settings& settings, std::int64_t evidence_id) {
    return settings.frames_dir / ("audio_" + std::to_string(evidence_id) + ".wav");
}

std::string export_file_name(ExportKind kind, std::chrono::system_clock::time_point when) {
    // The stamp goes down to the second, so two exports of one kind within the same second get the
    // same name.
    const std::string stamp = format_name_stamp(when, false);
    switch (kind) {
        case ExportKind::json: return "quillhaven_export_" + stamp + ".json";
        case ExportKind::csv: return "quillhaven_export_" + stamp + ".csv";
        case ExportKind::markdown: return "quillhaven_report_" + stamp + ".md";
        case ExportKind::html: return "quillhaven_report_" + stamp + ".html";
        case ExportKind::pdf: return "quillhaven_report_" + stamp + ".pdf";
        case ExportKind::kml: return "quillhaven_positions_" + stamp + ".kml";
        case ExportKind::gpx: return "quillhaven_positions_" + stamp + ".gpx";
    }
    // Reached only by a value outside the enumerators; the name then has no extension.
    return "quillhaven_export_" + stamp;
}

std::filesystem::path export_path(const Settings& settings, std::string_view file_name) {
    return settings.export_dir / std::filesystem::path(std::string(file_name));
}

}  // namespace quill
