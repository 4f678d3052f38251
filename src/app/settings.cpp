/*
 * Derives the data paths from one base folder and looks up the running program's folder and an
 * ffmpeg to call. Paths are only joined or examined here, so the data folders need not exist yet.
 */
#include "app/settings.h"

#include <unistd.h>

#include <sstream>
#include <system_error>

namespace quill {

Settings settings_for_base(const std::filesystem::path& base_dir) {
    Settings settings;
    settings.base_dir = base_dir;
    settings.db_path = base_dir / "quillhaven.db";
    settings.upload_dir = base_dir / "uploads";
    settings.thumb_dir = base_dir / "thumbnails";
    settings.frames_dir = base_dir / "frames";
    settings.preview_dir = base_dir / "previews";
    settings.export_dir = base_dir / "exports";
    return settings;
}

std::filesystem::path executable_folder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path();
    return self.parent_path();
}

namespace {

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    // A folder usually carries execute permission too, so access alone would accept a directory
    // named ffmpeg. With the error code, a missing path gives false instead of throwing.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> discover_ffmpeg(const std::filesystem::path& base_dir, const std::string& search_path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(base_dir / "ffmpeg.exe", error)) return (base_dir / "ffmpeg.exe").string();
    if (is_executable_file(base_dir / "ffmpeg")) return (base_dir / "ffmpeg").string();

    std::stringstream folders(search_path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty piece, as in "/usr/bin::/bin", would turn into the relative path "ffmpeg" and
        // so search the current directory.
        if (folder.empty()) continue;
        if (is_executable_file(std::filesystem::path(folder) / "ffmpeg")) return std::string("ffmpeg");
    }
    return std::nullopt;
}

}  // namespace quill
