#include "forensics/matching.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "forensics/scene_similarity.h"
#include "store/db.h"

namespace quill {

namespace {

using PairKey = std::pair<std::int64_t, std::int64_t>;

// Two rows of one item (left by runs of an older version that overlapped)
// would pair the item with itself; a match is always of two items.
PairKey pair_key(std::int64_t a, std::int64_t b) { return {std::min(a, b), std::max(a, b)}; }

struct PairKeyHash {
    std::size_t operator()(const PairKey& key) const noexcept {
        return std::hash<std::int64_t>{}(key.first) * 0x9e3779b97f4a7c15ULL ^ std::hash<std::int64_t>{}(key.second);
    }
};

// A stored histogram that is not JSON text counts as empty: it can match nothing.
Json histogram_of(const Json& stored) {
    if (!stored.is_string()) return Json::array();
    Json value = Json::parse(stored.get<std::string>(), nullptr, false);
    return value.is_discarded() ? Json::array() : value;
}

Json signature_of(const Json& row) {
    const Json& edge_density = row["edge_density"];
    Json signature = Json::object();
    signature["color_histogram"] = histogram_of(row["color_histogram"]);
    signature["brightness_avg"] = 0;
    signature["edge_density"] = edge_density.is_number() ? edge_density.get<double>() : 0.0;
    return signature;
}

Json match_of(const Json& row_a, const Json& row_b) {
    Json match = Json::object();
    match["id_a"] = row_a["evidence_id"];
    match["name_a"] = row_a["file_name"];
    match["id_b"] = row_b["evidence_id"];
    match["name_b"] = row_b["file_name"];
    return match;
}

// A listed pair of rows, kept light until the list is sorted.
struct SceneMatch {
    std::size_t earlier;
    std::size_t later;
    double similarity;
};

// Highest similarity first, equal ones in the order found.
Json scene_match_list(const Json& rows, std::vector<SceneMatch> listed) {
    std::stable_sort(listed.begin(), listed.end(),
                     [](const SceneMatch& a, const SceneMatch& b) { return a.similarity > b.similarity; });
    Json list = Json::array();
    for (const SceneMatch& entry : listed) {
        Json match = match_of(rows[entry.earlier], rows[entry.later]);
        match["similarity"] = entry.similarity;
        list.push_back(std::move(match));
    }
    return list;
}

// A stored row read once for comparing with all others: a row whose
// histogram is empty or unreadable compares as 0 with anything.
struct SceneRow {
    bool comparable = false;
    PreparedHistogram histogram;
    double edge_density = 0.0;
};

SceneRow scene_row_of(const Json& row) {
    const Json signature = signature_of(row);
    SceneRow scene;
    scene.edge_density = signature["edge_density"].get<double>();
    run_guarded([&] {
        const std::vector<float> values = signature_histogram_values(signature);
        if (values.empty()) return;
        scene.histogram = prepare_histogram(values);
        scene.comparable = true;
    });
    return scene;
}

struct Candidate {
    std::size_t later;
    double similarity;
};

// The similarity of two comparable rows of equal length when it is above the
// threshold, by the numbers forensic_scene_compare gives.
std::optional<double> similarity_above_threshold(const SceneRow& earlier, const SceneRow& later, double dot,
                                                 double least_correlation) {
    if (correlation_clearly_below(earlier.histogram, later.histogram, dot, least_correlation)) return std::nullopt;
    const double correlation = histogram_correlation(earlier.histogram, later.histogram, dot);
    const double unrounded = unrounded_scene_similarity(correlation, 0.0, 0.0, earlier.edge_density, later.edge_density);
    // Rounding to one decimal moves a value by at most 0.05, so only values
    // this close can end above the threshold; the rest (and not-a-number,
    // which compares as 0) are passed over unrounded.
    if (!(unrounded > kSceneMatchThreshold - 0.05)) return std::nullopt;
    double similarity = 0.0;
    if (!run_guarded([&] { similarity = rounded_scene_similarity(unrounded); })) return std::nullopt;
    if (!(similarity > kSceneMatchThreshold)) return std::nullopt;
    return similarity;
}

// Candidates of a tile of consecutive earlier rows against every later row.
// Each later histogram is read once for the whole tile rather than once per
// earlier row, which keeps the comparison in the processor's caches.
void tile_candidates(const std::vector<SceneRow>& scenes, std::size_t tile_start, std::size_t tile_end,
                     std::vector<std::vector<Candidate>>& candidates) {
    const PreparedHistogram* firsts[kMostDotsAtOnce];
    std::size_t earlier_of[kMostDotsAtOnce];
    double dots[kMostDotsAtOnce];
    // Rounding to one decimal moves a value by at most 0.05.
    const double least_correlation = least_correlation_to_exceed(kSceneMatchThreshold - 0.05);
    for (std::size_t later = tile_start + 1; later < scenes.size(); ++later) {
        const SceneRow& second = scenes[later];
        if (!second.comparable) continue;
        std::size_t count = 0;
        for (std::size_t earlier = tile_start; earlier < std::min(tile_end, later); ++earlier) {
            const SceneRow& first = scenes[earlier];
            if (!first.comparable || first.histogram.values.size() != second.histogram.values.size()) continue;
            firsts[count] = &first.histogram;
            earlier_of[count++] = earlier;
        }
        if (count == 0) continue;
        histogram_dots(second.histogram, firsts, count, dots);
        for (std::size_t at = 0; at < count; ++at) {
            const std::optional<double> similarity =
                similarity_above_threshold(scenes[earlier_of[at]], second, dots[at], least_correlation);
            if (similarity) candidates[earlier_of[at]].push_back({later, *similarity});
        }
    }
}

// For every row, the later rows it matches above the threshold in row order.
// The tiles are shared out among the cores by turns (earlier rows have more
// pairs to compare, so turns keep the shares even).
std::vector<std::vector<Candidate>> all_candidates(const std::vector<SceneRow>& scenes) {
    constexpr std::size_t kRowsPerWorker = 256;
    std::vector<std::vector<Candidate>> candidates(scenes.size());
    const std::size_t workers =
        std::clamp<std::size_t>(scenes.size() / kRowsPerWorker, 1, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::exception_ptr> failures(workers);
    auto work = [&](std::size_t worker) {
        try {
            for (std::size_t tile_start = worker * kMostDotsAtOnce; tile_start < scenes.size();
                 tile_start += workers * kMostDotsAtOnce) {
                tile_candidates(scenes, tile_start, std::min(tile_start + kMostDotsAtOnce, scenes.size()),
                                candidates);
            }
        } catch (...) {
            failures[worker] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t worker = 1; worker < workers; ++worker) threads.emplace_back(work, worker);
        work(0);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return candidates;
}

}  // namespace

Json find_scene_matches(const Json& rows, const SceneComparison& compare) {
    std::vector<Json> signatures;
    signatures.reserve(rows.size());
    for (const Json& row : rows) signatures.push_back(signature_of(row));

    std::set<PairKey> matched;
    std::vector<SceneMatch> listed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const PairKey key =
                pair_key(rows[i]["evidence_id"].get<std::int64_t>(), rows[j]["evidence_id"].get<std::int64_t>());
            if (key.first == key.second || matched.contains(key)) continue;
            const double similarity = compare(signatures[i], signatures[j]);
            if (!(similarity > kSceneMatchThreshold)) continue;
            listed.push_back({i, j, similarity});
            matched.insert(key);
        }
    }
    return scene_match_list(rows, std::move(listed));
}

Json find_scene_matches(const Json& rows) {
    std::vector<SceneRow> scenes;
    scenes.reserve(rows.size());
    for (const Json& row : rows) scenes.push_back(scene_row_of(row));
    const std::vector<std::vector<Candidate>> candidates = all_candidates(scenes);

    // Only the listing depends on what was listed before: a pair of items
    // once matched is passed over, in the order of the pairwise comparison.
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const Json& row : rows) ids.push_back(row["evidence_id"].get<std::int64_t>());
    std::unordered_set<PairKey, PairKeyHash> matched;
    std::vector<SceneMatch> listed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const Candidate& candidate : candidates[i]) {
            const std::size_t j = candidate.later;
            const PairKey key = pair_key(ids[i], ids[j]);
            if (key.first == key.second || matched.contains(key)) continue;
            listed.push_back({i, j, candidate.similarity});
            matched.insert(key);
        }
    }
    return scene_match_list(rows, std::move(listed));
}

namespace {

Json audio_match_of(const Json& row_a, const Json& row_b) {
    Json match = match_of(row_a, row_b);
    match["match"] = "exact audio fingerprint";
    return match;
}

Json find_audio_matches_pairwise(const Json& rows) {
    std::set<PairKey> matched;
    Json matches = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const PairKey key =
                pair_key(rows[i]["evidence_id"].get<std::int64_t>(), rows[j]["evidence_id"].get<std::int64_t>());
            if (key.first == key.second || matched.contains(key)) continue;
            if (rows[i]["fingerprint_hash"] != rows[j]["fingerprint_hash"]) continue;
            matches.push_back(audio_match_of(rows[i], rows[j]));
            matched.insert(key);
        }
    }
    return matches;
}

}  // namespace

Json find_audio_matches(const Json& rows) {
    for (const Json& row : rows) {
        if (!row["fingerprint_hash"].is_string()) return find_audio_matches_pairwise(rows);
    }
    // Only rows with equal fingerprints can match: each row is paired with the
    // later rows of its group, which visits the matching pairs in the order of
    // the pairwise comparison.
    std::unordered_map<std::string, std::size_t> group_numbers;
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of(rows.size());
    std::vector<std::size_t> place_in_group(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [found, added] =
            group_numbers.try_emplace(rows[i]["fingerprint_hash"].get<std::string>(), groups.size());
        if (added) groups.emplace_back();
        group_of[i] = found->second;
        place_in_group[i] = groups[found->second].size();
        groups[found->second].push_back(i);
    }
    std::unordered_set<PairKey, PairKeyHash> matched;
    Json matches = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::size_t>& group = groups[group_of[i]];
        for (std::size_t place = place_in_group[i] + 1; place < group.size(); ++place) {
            const std::size_t j = group[place];
            const PairKey key =
                pair_key(rows[i]["evidence_id"].get<std::int64_t>(), rows[j]["evidence_id"].get<std::int64_t>());
            if (key.first == key.second || matched.contains(key)) continue;
            matches.push_back(audio_match_of(rows[i], rows[j]));
            matched.insert(key);
        }
    }
    return matches;
}

namespace {

// Rows in the order they were stored; the join drops signatures whose
// evidence row is gone.
Json read_scene_rows(const std::filesystem::path& db_path) {
    return get_db(db_path, Access::read, [](Db& db) {
        return query_rows(db,
                          "SELECT s.evidence_id, e.file_name, s.color_histogram, s.edge_density "
                          "FROM scene_signatures s JOIN evidence e ON e.id = s.evidence_id ORDER BY s.id");
    });
}

}  // namespace

Json scene_matches(const std::filesystem::path& db_path, const SceneComparison& compare) {
    return find_scene_matches(read_scene_rows(db_path), compare);
}

Json scene_matches(const std::filesystem::path& db_path) { return find_scene_matches(read_scene_rows(db_path)); }

Json audio_matches(const std::filesystem::path& db_path) {
    const Json rows = get_db(db_path, Access::read, [](Db& db) {
        return query_rows(db,
                          "SELECT a.evidence_id, e.file_name, a.fingerprint_hash "
                          "FROM audio_fingerprints a JOIN evidence e ON e.id = a.evidence_id "
                          "WHERE a.fingerprint_hash != '' ORDER BY a.id");
    });
    return find_audio_matches(rows);
}

}  // namespace quill
