// The file layout of the base folder: every rule that turns an evidence id, a
// stored name or an export kind into a path or a file name. Nothing else in
// the program spells out a path of the data folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

// The prefix of the hidden temporary files that receive uploads in the
// upload folder, and thumbnails and previews in theirs, until they are
// stored under their own names.
inline constexpr std::string_view kIncomingPrefix = ".incoming-";

// The prefix of the temporary files that receive an export in the exports
// folder until it is whole.
inline constexpr std::string_view kExportWritingPrefix = ".writing-";

// The folder of the base folder that keeps stored uploads that no evidence
// row names (an interrupted program stored them and never committed their
// row). No route serves it.
std::filesystem::path unclaimed_uploads_folder(const Settings& settings);

// Whether a file of the frames folder is the temporary WAV of an audio
// analysis (see audio_wav_path).
bool is_audio_wav_name(std::string_view file_name);

// The path of a stored upload. The name must come from this program (a
// stored name it made); names read from rows go through resolve_stored_name.
std::filesystem::path upload_path(const Settings& settings, std::string_view stored_name);

// The path in the upload folder that a stored name read from a row stands
// for, or none when the name is empty, absolute, or climbs out of the folder.
std::optional<std::filesystem::path> resolve_stored_name(const Settings& settings, std::string_view stored_name);

// The stored upload of a row's file_path when the name resolves and the file
// exists; none otherwise (a row of an imported package names no file here).
std::optional<std::filesystem::path> existing_stored_file(const Settings& settings, const Json& stored_name);

// "{id}.jpg" in the thumbnail folder.
std::filesystem::path thumbnail_path(const Settings& settings, std::int64_t evidence_id);

// The folder "{id}" in the frames folder that holds an item's sample frames.
std::filesystem::path frame_folder(const Settings& settings, std::int64_t evidence_id);

// "frame_0003.jpg" for index 3.
std::string frame_file_name(int index);

// "{id}/frame_0003.jpg": a sample frame's name relative to the frames folder,
// as the frame rows hold it.
std::string frame_entry_name(std::int64_t evidence_id, int index);

// "{id}.mp4" in the previews folder.
std::filesystem::path preview_path(const Settings& settings, std::int64_t evidence_id);

// The temporary "audio_{id}.wav" in the frames folder, alive only during an
// audio analysis.
std::filesystem::path audio_wav_path(const Settings& settings, std::int64_t evidence_id);

enum class ExportKind { json, csv, markdown, html, pdf, kml, gpx };

// "quillhaven_export_{stamp}.json", "quillhaven_export_{stamp}.csv",
// "quillhaven_report_{stamp}.md", "quillhaven_report_{stamp}.html",
// "quillhaven_report_{stamp}.pdf", "quillhaven_positions_{stamp}.kml" and
// "quillhaven_positions_{stamp}.gpx", the stamp being local time
// "%Y%m%d_%H%M%S".
std::string export_file_name(ExportKind kind, std::chrono::system_clock::time_point when);

// A file of the exports folder.
std::filesystem::path export_path(const Settings& settings, std::string_view file_name);

}  // namespace quill
