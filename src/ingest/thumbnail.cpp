#include "ingest/thumbnail.h"

namespace quill {

std::filesystem::path thumbnail_path(const Settings& settings, std::int64_t evidence_id) {
    return settings.thumb_dir / (std::to_string(evidence_id) + ".jpg");
}

bool generate_thumbnail(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                        const std::string& media_type) {
    const Capabilities& flags = settings.capabilities;
    if (media_type == "image") {
        return flags.has_imaging && generate_image_thumbnail(file_path, thumbnail_path(settings, evidence_id));
    }
    if (media_type == "video" && flags.has_opencv) {
        return generate_video_thumbnail(file_path, thumbnail_path(settings, evidence_id));
    }
    return false;
}

bool generate_thumbnail(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                        const std::string& media_type, const std::optional<vips::VImage>& picture) {
    if (media_type != "image") return generate_thumbnail(settings, file_path, evidence_id, media_type);
    return settings.capabilities.has_imaging && picture &&
           write_image_thumbnail(*picture, thumbnail_path(settings, evidence_id));
}

}  // namespace quill
