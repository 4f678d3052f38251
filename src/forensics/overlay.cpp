// Placeholder until the analysis is written: the shared part of every record.
#include "forensics/analyses.h"

namespace quill {

Json forensic_watermark_detection(const std::filesystem::path&, const Capabilities&) {
    return Json{{"flags", Json::array()}};
}

}  // namespace quill
