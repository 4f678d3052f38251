// Placeholder until the analysis is written: the shared part of every record.
#include "forensics/analyses.h"

namespace quill {

Json forensic_encoding_analysis(const std::filesystem::path&, std::int64_t, const Capabilities&) {
    return Json{{"flags", Json::array()}};
}

}  // namespace quill
