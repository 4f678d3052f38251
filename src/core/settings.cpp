#include "core/settings.h"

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

}  // namespace quill
