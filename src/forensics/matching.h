// Matching across analysed evidence: pairs of items likely filmed in the same
// place (stored scene signatures compared by scene similarity) and pairs that
// carry the very same sound (equal stored audio fingerprints). Reads only
// what forensic runs stored; stores nothing. Knows nothing of HTTP.
#pragma once

#include <filesystem>
#include <functional>

#include "core/json.h"

namespace quill {

// Scene similarity of two signatures, 0 to 100 (forensic_scene_compare).
using SceneComparison = std::function<double(const Json&, const Json&)>;

// A pair is listed when its similarity is above this.
inline constexpr double kSceneMatchThreshold = 65.0;

// Scene matches among rows {"evidence_id", "file_name", "color_histogram"
// (JSON text), "edge_density"} in row order: each pair of two different
// items at most once,
// {"id_a", "name_a", "id_b", "name_b", "similarity"}, highest similarity
// first, equal ones in the order found.
Json find_scene_matches(const Json& rows, const SceneComparison& compare);

// Audio matches among rows {"evidence_id", "file_name", "fingerprint_hash"}
// in row order: each pair of two different items at most once,
// {"id_a", "name_a", "id_b", "name_b", "match"}, in the order found.
Json find_audio_matches(const Json& rows);

// The same over every stored signature or non-empty fingerprint whose
// evidence row exists.
Json scene_matches(const std::filesystem::path& db_path);
Json scene_matches(const std::filesystem::path& db_path, const SceneComparison& compare);
Json audio_matches(const std::filesystem::path& db_path);

}  // namespace quill
