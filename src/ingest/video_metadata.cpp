#include "ingest/video_metadata.h"

namespace quill {

Json extract_video_metadata(const std::filesystem::path&, const Capabilities&) {
    Json record = video_metadata_record();
    record["stripping"]["detected"] = true;
    record["stripping"]["indicators"].push_back("No container metadata found -- video metadata may have been stripped");
    return record;
}

}  // namespace quill
