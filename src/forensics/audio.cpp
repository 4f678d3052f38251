// Placeholder until the analysis is written: the shared part of every record.
#include "forensics/analyses.h"

namespace quill {

Json forensic_audio_analysis(const std::filesystem::path&, std::int64_t, const Settings&) {
    return Json{{"flags", Json::array()}};
}

}  // namespace quill
