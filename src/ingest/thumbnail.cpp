/*
 * Picks the thumbnail writer for a media type and gives it the output path made from the item's
 * id.
 */
#include "ingest/thumbnail.h"

#include "core/layout.h"

namespace quill {

bool generate_thumbnail(const Settings& settings, const std::filesystem::path& file_path, std::int64_t evidence_id,
                        const std::string& media_type, const std::optional<vips::VImage>& picture) {
    const Capabilities& flags = settings.capabilities;
    if (media_type == "image") {
        // The picture is tested before it is dereferenced; `file_path` plays no part for an image.
        return flags.has_imaging && picture && write_image_thumbnail(*picture, thumbnail_path(settings, evidence_id));
    }
    if (media_type == "video" && flags.has_opencv) {
        return generate_video_thumbnail(file_path, thumbnail_path(settings, evidence_id));
    }
    return false;
}

}  // namespace quill
