// The records that ingest fills and later subsystems read, each built with
// every member and default in order. Analysers only fill these in.
#pragma once

#include "core/json.h"

namespace quill {


// md5, sha256, phash, dhash, whash, ahash: all empty text.
Json hashes_record();

// The image variant of the metadata record.
Json image_metadata_record();

// The video variant of the metadata record.
Json video_metadata_record();

}  // namespace quill
