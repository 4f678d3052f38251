// Placeholder until the analysis is written: the shared part of every record.
#include "forensics/analyses.h"

namespace quill {

Json forensic_scene_analysis(const std::filesystem::path&, std::int64_t, const Capabilities&) {
    return Json{{"flags", Json::array()}};
}

double forensic_scene_compare(const Json&, const Json&) { return 0.0; }

}  // namespace quill
