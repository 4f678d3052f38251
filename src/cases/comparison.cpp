#include "cases/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cases/near_duplicates.h"
#include "media/perceptual_hash.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// Two positions count as one place when both coordinates differ by less than this.
constexpr double kSameLocationDegrees = 0.001;

Json read_evidence_row(Db& db, const Json& id) {
    if (id.is_array() || id.is_object()) {
        throw std::invalid_argument("An evidence id must be a single value, not " + std::string(id.type_name()) + ".");
    }
    Json row = query_row(db, "SELECT * FROM evidence WHERE id = ?", id);
    if (row.is_null()) throw std::runtime_error("No evidence has the id " + id.dump() + ".");
    return row;
}

// A text column as a finding: equal in both rows and set in the first. A NULL
// (only an import stores one) is no more a known value than the empty text.
bool same_text(const Json& a, const Json& b, const char* column) {
    const Json& first = a[column];
    return first == b[column] && !first.is_null() && first != "";
}

bool truthy(const Json& value) {
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return value.get<bool>();
    return false;
}

// A stored coordinate; NULL counts as 0, and anything not a number as no
// position at all.
std::optional<double> coordinate(const Json& value) {
    if (value.is_null()) return 0.0;
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

bool same_location(const Json& a, const Json& b) {
    if (!truthy(a["has_gps"]) || !truthy(b["has_gps"])) return false;
    const auto lat_a = coordinate(a["gps_lat"]), lat_b = coordinate(b["gps_lat"]);
    const auto lon_a = coordinate(a["gps_lon"]), lon_b = coordinate(b["gps_lon"]);
    if (!lat_a || !lat_b || !lon_a || !lon_b) return false;
    return std::fabs(*lat_a - *lat_b) < kSameLocationDegrees && std::fabs(*lon_a - *lon_b) < kSameLocationDegrees;
}

bool same_resolution(const Json& a, const Json& b) {
    const Json& width = a["width"];
    return width == b["width"] && a["height"] == b["height"] && width.is_number() && width.get<double>() > 0;
}

// The unrounded hash similarity, or none when it is not computed.
std::optional<double> phash_similarity(const Json& a, const Json& b, const Capabilities& capabilities) {
    if (!capabilities.has_perceptual_hash) return std::nullopt;
    const Json& first = a["phash"];
    const Json& second = b["phash"];
    if (!first.is_string() || !second.is_string() || first == "" || second == "") return std::nullopt;
    const std::optional<int> distance =
        hash_distance(first.get_ref<const std::string&>(), second.get_ref<const std::string&>());
    if (!distance) return std::nullopt;
    return hash_similarity(*distance);
}

// Reads the file name of each of `ids` (ascending, each once), in that
// order so that each read lands near the one before, and hands each row's
// name column to `read` with the id's place in `ids`.
template <class Read>
void read_names_in_id_order(Db& db, const std::vector<std::int64_t>& ids, const Read& read) {
    SQLite::Statement name_of(db, "SELECT file_name FROM evidence WHERE id = ?");
    for (std::size_t k = 0; k < ids.size(); ++k) {
        bind_value(name_of, 1, ids[k]);
        if (name_of.executeStep()) read(k, name_of.getColumn(0));
        name_of.reset();
    }
}

void sort_unique(std::vector<std::int64_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::size_t place_of(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
}

// Groups of rows sharing a SHA-256, in digest order, from the `offset`th on
// and at most `limit` of them (-1: all). The groups and their members' ids
// come from the digest index alone; the members' names are read afterwards,
// all in id order.
Json exact_groups(Db& db, std::int64_t limit = -1, std::int64_t offset = 0) {
    SQLite::Statement groups(db,
                             "SELECT sha256,COUNT(*) as count FROM evidence WHERE sha256!='' "
                             "GROUP BY sha256 HAVING count>1 ORDER BY sha256 LIMIT ? OFFSET ?");
    bind_all(groups, limit, offset);
    SQLite::Statement members(db, "SELECT id FROM evidence WHERE sha256 = ? ORDER BY id");
    std::vector<Json> found;
    std::vector<std::vector<std::int64_t>> member_ids;
    std::vector<std::int64_t> ids;
    while (groups.executeStep()) {
        members.bind(1, groups.getColumn(0).getString());
        std::vector<std::int64_t>& group_ids = member_ids.emplace_back();
        while (members.executeStep()) group_ids.push_back(members.getColumn(0).getInt64());
        members.reset();
        ids.insert(ids.end(), group_ids.begin(), group_ids.end());
        found.push_back(row_object(groups));
    }
    sort_unique(ids);
    std::vector<std::string> names(ids.size());
    read_names_in_id_order(db, ids, [&](std::size_t k, const SQLite::Column& name) { names[k] = name.getString(); });

    Json exact = Json::array();
    for (std::size_t g = 0; g < found.size(); ++g) {
        std::string id_list;
        std::string name_list;
        for (std::int64_t id : member_ids[g]) {
            if (!id_list.empty()) {
                id_list += ",";
                name_list += " | ";
            }
            id_list += std::to_string(id);
            name_list += names[place_of(ids, id)];
        }
        exact.push_back(
            Json{{"sha256", found[g]["sha256"]}, {"count", found[g]["count"]}, {"ids", id_list}, {"names", name_list}});
    }
    return exact;
}

std::int64_t exact_group_count(Db& db) {
    return query_integer(db,
                         "SELECT COUNT(*) FROM (SELECT sha256 FROM evidence WHERE sha256!='' GROUP BY sha256 "
                         "HAVING COUNT(*)>1)");
}

// The rows with a pHash, in the order of the pHash index, which holds both
// columns; the pairs are put in id order afterwards. A pHash that is not
// text has no distance.
struct Candidates {
    std::vector<std::int64_t> ids;
    NearHashes hashes;
};

Candidates read_candidates(Db& db) {
    Candidates candidates;
    SQLite::Statement scan(db, "SELECT id, phash FROM evidence WHERE phash!=''");
    while (scan.executeStep()) {
        candidates.ids.push_back(scan.getColumn(0).getInt64());
        const SQLite::Column phash = scan.getColumn(1);
        if (!phash.isText()) {
            add_near_hash(candidates.hashes, std::nullopt);
            continue;
        }
        // The text is read where the database holds it, not copied.
        const char* text = static_cast<const char*>(phash.getBlob());
        add_near_hash(candidates.hashes, std::string_view(text, static_cast<std::size_t>(phash.getBytes())));
    }
    return candidates;
}

struct IdPair {
    std::int64_t first;   // the lower id
    std::int64_t second;  // the higher id
    int distance;
};

// The near pairs of the candidates, in the order of their ids: the pair with
// the lowest first id first, and among those the lowest second id.
std::vector<IdPair> near_pairs_by_id(const Candidates& candidates) {
    const std::vector<NearPair> found = find_near_pairs(candidates.hashes);
    std::vector<IdPair> pairs;
    pairs.reserve(found.size());
    for (const NearPair& pair : found) {
        const std::int64_t one = candidates.ids[pair.first];
        const std::int64_t other = candidates.ids[pair.second];
        pairs.push_back({std::min(one, other), std::max(one, other), pair.distance});
    }
    std::sort(pairs.begin(), pairs.end(), [](const IdPair& left, const IdPair& right) {
        return left.first != right.first ? left.first < right.first : left.second < right.second;
    });
    return pairs;
}

// The near list; names are read only for the items that are in a pair.
Json near_pairs(Db& db, std::span<const IdPair> pairs) {
    std::vector<std::int64_t> ids;
    ids.reserve(pairs.size() * 2);
    for (const IdPair& pair : pairs) {
        ids.push_back(pair.first);
        ids.push_back(pair.second);
    }
    sort_unique(ids);
    std::vector<Json> names(ids.size());
    read_names_in_id_order(db, ids, [&](std::size_t k, const SQLite::Column& name) { names[k] = column_value(name); });
    auto name = [&](std::int64_t id) -> const Json& { return names[place_of(ids, id)]; };
    Json near = Json::array();
    for (const IdPair& pair : pairs) {
        near.push_back(Json{{"id_a", pair.first},
                            {"name_a", name(pair.first)},
                            {"id_b", pair.second},
                            {"name_b", name(pair.second)},
                            {"similarity", round_half_even(hash_similarity(pair.distance), 1)},
                            {"distance", pair.distance}});
    }
    return near;
}

}  // namespace

bool names_nothing(const Json& member) {
    if (member.is_null()) return true;
    if (member.is_boolean()) return !member.get<bool>();
    if (member.is_number()) return member.get<double>() == 0.0;
    if (member.is_string()) return member.get_ref<const std::string&>().empty();
    if (member.is_array() || member.is_object()) return member.empty();
    return false;
}

Json compare_evidence(const Settings& settings, const Json& id_a, const Json& id_b) {
    auto [a, b] = get_db(settings.db_path, Access::read, [&](Db& db) {
        Json first = read_evidence_row(db, id_a);
        Json second = read_evidence_row(db, id_b);
        return std::pair{std::move(first), std::move(second)};
    });

    const std::optional<double> similarity = phash_similarity(a, b, settings.capabilities);
    const bool camera = same_text(a, b, "camera_make") && a["camera_model"] == b["camera_model"];
    const bool location = same_location(a, b);
    const bool date = same_text(a, b, "original_date");

    get_db(settings.db_path, Access::write, [&](Db& db) {
        execute(db,
                "INSERT INTO comparisons (evidence_id_a,evidence_id_b,hash_similarity,same_camera,same_location,"
                "same_date,created_at) VALUES (?,?,?,?,?,?,?)",
                id_a, id_b, similarity.value_or(0.0), camera, location, date, timestamp_now());
    });

    Json answer = Json::object();
    answer["a"] = std::move(a);
    answer["b"] = std::move(b);
    answer["hash_similarity"] = similarity ? Json(round_half_even(*similarity, 1)) : Json(0);
    answer["same_camera"] = camera;
    answer["same_location"] = location;
    answer["same_date"] = date;
    answer["same_codec"] = same_text(answer["a"], answer["b"], "codec");
    answer["same_resolution"] = same_resolution(answer["a"], answer["b"]);
    answer["hash_match"] = same_text(answer["a"], answer["b"], "sha256");
    return answer;
}

Json find_duplicates(const Settings& settings) {
    return get_db(settings.db_path, Access::read, [&](Db& db) {
        if (!settings.capabilities.has_perceptual_hash) {
            return Json{{"exact", exact_groups(db)}, {"near", Json::array()}};
        }
        const Candidates candidates = read_candidates(db);
        // The pair search needs no database, so the exact groups are read
        // while it runs.
        std::vector<IdPair> pairs;
        std::exception_ptr failure;
        Json exact;
        {
            std::jthread search([&] {
                try {
                    pairs = near_pairs_by_id(candidates);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            exact = exact_groups(db);
        }
        if (failure) std::rethrow_exception(failure);
        return Json{{"exact", std::move(exact)}, {"near", near_pairs(db, pairs)}};
    });
}

Json duplicate_page(const Settings& settings, const DuplicatePageArguments& arguments) {
    if (!arguments.kind) throw OverviewArgumentError("The argument kind is missing: exact or near.");
    const std::string& kind = *arguments.kind;
    if (kind != "exact" && kind != "near") {
        throw OverviewArgumentError("The argument kind \"" + kind + "\" is neither exact nor near.");
    }
    const std::int64_t limit = whole_argument(arguments.limit, "limit", 100, 1, 1000);
    const std::int64_t offset = whole_argument(arguments.offset, "offset", 0, 0, INT64_MAX);
    return get_db(settings.db_path, Access::read, [&](Db& db) {
        Json page{{"kind", kind}, {"total", 0}, {"offset", offset}, {"limit", limit}, {"items", Json::array()}};
        if (kind == "exact") {
            page["total"] = exact_group_count(db);
            page["items"] = exact_groups(db, limit, offset);
            return page;
        }
        if (!settings.capabilities.has_perceptual_hash) return page;
        const Candidates candidates = read_candidates(db);
        const std::vector<IdPair> pairs = near_pairs_by_id(candidates);
        page["total"] = static_cast<std::int64_t>(pairs.size());
        const std::size_t first = std::min<std::uint64_t>(static_cast<std::uint64_t>(offset), pairs.size());
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(limit), pairs.size() - first);
        page["items"] = near_pairs(db, std::span(pairs).subspan(first, count));
        return page;
    });
}

}  // namespace quill
