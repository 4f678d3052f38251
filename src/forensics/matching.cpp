/*
 * Finds pairs of evidence items that look or sound alike. Stored rows are read from the database,
 * joined with the file names, and then every row is compared with the later ones. Scenes match by
 * a similarity score above a threshold and are listed best first; sounds match by equal
 * fingerprints and stay in row order. Both searches remember the pairs already reported, so
 * several rows of one item do not repeat a match.
 */
#include "forensics/matching.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "forensics/analyses.h"
#include "store/db.h"

namespace quill {

namespace {

using PairKey = std::pair<std::int64_t, std::int64_t>;

// Two rows of one item (left by runs of an older version that overlapped)
// would pair the item with itself; a match is always of two items.
PairKey pair_key(std::int64_t a, std::int64_t b) { return {std::min(a, b), std::max(a, b)}; }

// A stored histogram that is not JSON text counts as empty: it can match nothing.
Json histogram_of(const Json& stored) {
    if (!stored.is_string()) return Json::array();
    // The last argument turns parse exceptions off, so broken text comes back as a discarded value
    // instead of ending the whole search.
    Json value = Json::parse(stored.get<std::string>(), nullptr, false);
    return value.is_discarded() ? Json::array() : value;
}

Json signature_of(const Json& row) {
    const Json& edge_density = row["edge_density"];
    Json signature = Json::object();
    signature["color_histogram"] = histogram_of(row["color_histogram"]);
    // Brightness is not among the queried columns, so each signature carries the same 0.
    signature["brightness_avg"] = 0;
    signature["edge_density"] = edge_density.is_number() ? edge_density.get<double>() : 0.0;
    return signature;
}

// Sides a and b follow row order, not id order: if item 9 was stored before item 4, `id_a` is 9,
// although the pair key is (4, 9).
Json match_of(const Json& row_a, const Json& row_b) {
    Json match = Json::object();
    match["id_a"] = row_a["evidence_id"];
    match["name_a"] = row_a["file_name"];
    match["id_b"] = row_b["evidence_id"];
    match["name_b"] = row_b["file_name"];
    return match;
}

}  // namespace

Json find_scene_matches(const Json& rows, const SceneComparison& compare) {
    std::vector<Json> signatures;
    signatures.reserve(rows.size());
    // Built once per row, so a histogram is not parsed again for each pair it takes part in.
    for (const Json& row : rows) signatures.push_back(signature_of(row));

    std::set<PairKey> matched;
    std::vector<Json> matches;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const PairKey key =
                pair_key(rows[i]["evidence_id"].get<std::int64_t>(), rows[j]["evidence_id"].get<std::int64_t>());
            // Checked before the comparison to spare its cost. A pair enters `matched` only once
            // it has passed the threshold, so when an item has several rows, a later row can still
            // match where an earlier one failed.
            if (key.first == key.second || matched.contains(key)) continue;
            const double similarity = compare(signatures[i], signatures[j]);
            // Written as a negation so that a similarity that is not a number is skipped too; in
            // the list it would break the ordering that the sort relies on.
            if (!(similarity > kSceneMatchThreshold)) continue;
            Json match = match_of(rows[i], rows[j]);
            match["similarity"] = similarity;
            matches.push_back(std::move(match));
            matched.insert(key);
        }
    }
    // Stable, so matches of equal similarity keep the order in which their rows were stored.
    std::stable_sort(matches.begin(), matches.end(), [](const Json& a, const Json& b) {
        return a["similarity"].get<double>() > b["similarity"].get<double>();
    });
    Json list = Json::array();
    for (Json& match : matches) list.push_back(std::move(match));
    return list;
}

Json find_audio_matches(const Json& rows) {
    std::set<PairKey> matched;
    Json matches = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const PairKey key =
                pair_key(rows[i]["evidence_id"].get<std::int64_t>(), rows[j]["evidence_id"].get<std::int64_t>());
            if (key.first == key.second || matched.contains(key)) continue;
            // Three items with one fingerprint give three matches, one for each pair, rather than
            // a single group.
            if (rows[i]["fingerprint_hash"] != rows[j]["fingerprint_hash"]) continue;
            Json match = match_of(rows[i], rows[j]);
            match["match"] = "exact audio fingerprint";
            matches.push_back(std::move(match));
            matched.insert(key);
        }
    }
    return matches;
}

Json scene_matches(const std::filesystem::path& db_path, const SceneComparison& compare) {
    // Rows in the order they were stored; the join drops signatures whose
    // evidence row is gone.
    const Json rows = get_db(db_path, Access::read, [](Db& db) {
        return query_rows(db,
                          "SELECT s.evidence_id, e.file_name, s.color_histogram, s.edge_density "
                          "FROM scene_signatures s JOIN evidence e ON e.id = s.evidence_id ORDER BY s.id");
    });
    return find_scene_matches(rows, compare);
}

Json scene_matches(const std::filesystem::path& db_path) { return scene_matches(db_path, forensic_scene_compare); }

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
