/*
 * Checks how stored scene signatures and audio fingerprints are turned into lists of matching
 * items. The first tests call find_scene_matches and find_audio_matches on rows built by hand,
 * with a comparison that lets each test choose the scores, to settle threshold, order and
 * duplicates. The StoredMatches tests plant rows in a database and go through scene_matches and
 * audio_matches, which read the rows themselves. Only the last test uses the built-in scene
 * similarity.
 */
#include "forensics/matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "forensics/analyses.h"
#include "forensics/run.h"
#include "store/db.h"
#include "store/schema.h"
#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

// The histogram is JSON text and not an array, as in the color_histogram values planted in the
// database below, so the code under test has to decode it.
Json scene_row(std::int64_t id, const std::string& histogram, double edge_density = 0.1) {
    return Json{{"evidence_id", id},
                {"file_name", "item" + std::to_string(id) + ".mp4"},
                {"color_histogram", histogram},
                {"edge_density", edge_density}};
}

Json audio_row(std::int64_t id, const std::string& fingerprint) {
    return Json{
        {"evidence_id", id}, {"file_name", "item" + std::to_string(id) + ".mp4"}, {"fingerprint_hash", fingerprint}};
}

// A comparison that answers the similarity written as each histogram's first
// value of the pair's first side, so that tests choose every score.
double first_value_of_a(const Json& a, const Json&) {
    // Only the first side is read, so swapping a pair changes its score and the tests notice the
    // order of the arguments.
    const Json& histogram = a["color_histogram"];
    return histogram.empty() ? 0.0 : histogram[0].get<double>();
}

std::vector<std::pair<std::int64_t, std::int64_t>> pairs_of(const Json& matches) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    for (const Json& match : matches) pairs.emplace_back(match["id_a"], match["id_b"]);
    return pairs;
}

TEST(SceneMatches, FewerThanTwoRowsMatchNothing) {
    EXPECT_EQ(find_scene_matches(Json::array(), first_value_of_a), Json::array());
    EXPECT_EQ(find_scene_matches(Json::array({scene_row(1, "[100]")}), first_value_of_a), Json::array());
}

TEST(SceneMatches, OnlySimilaritiesAboveTheThresholdAreListed) {
    struct Case {
        double similarity;
        bool listed;
    };
    // The limit of 65 is exclusive: 65.0 is left out and 65.1 is listed.
    const Case cases[] = {{100.0, true}, {65.2, true}, {65.1, true}, {65.0, false}, {64.6, false}, {0.0, false}};
    for (const Case& entry : cases) {
        const Json rows = {scene_row(1, "[" + std::to_string(entry.similarity) + "]"), scene_row(2, "[0]")};
        const Json matches = find_scene_matches(rows, first_value_of_a);
        EXPECT_EQ(matches.size(), entry.listed ? 1u : 0u) << entry.similarity;
    }
}

TEST(SceneMatches, AMatchNamesBothRowsInRowOrder) {
    // Item 9 comes before item 3 and must become id_a: the sides follow the rows, not the size of
    // the ids.
    const Json rows = {scene_row(9, "[80]"), scene_row(3, "[0]")};
    EXPECT_EQ(find_scene_matches(rows, first_value_of_a),
              Json::array({Json{
                  {"id_a", 9}, {"name_a", "item9.mp4"}, {"id_b", 3}, {"name_b", "item3.mp4"}, {"similarity", 80.0}}}));
}

TEST(SceneMatches, SortedHighestFirstWithTiesInTheOrderFound) {
    // Scores by the first row of each pair: 1 gives 70, 2 gives 90, 3 gives 70.
    const Json rows = {scene_row(1, "[70]"), scene_row(2, "[90]"), scene_row(3, "[70]"), scene_row(4, "[0]")};
    // Pairs are found in the order 1-2, 1-3, 1-4, 2-3, 2-4, 3-4. The two with 90 move to the front
    // and the four with 70 keep their order, so a sort that reorders ties would fail. Row 4 has no
    // row after it, so its 0 is never used as a score.
    const Json matches = find_scene_matches(rows, first_value_of_a);
    EXPECT_EQ(pairs_of(matches),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 3}, {2, 4}, {1, 2}, {1, 3}, {1, 4}, {3, 4}}));
}

TEST(SceneMatches, APairOfItemsIsListedOnceButComparedUntilItMatches) {
    // Item 1 has two stored signatures; the first does not match item 2, the
    // second does, and a third one would match again but is not listed.
    std::map<std::string, double> scores = {{"[1]|[2]", 10.0}, {"[2]|[3]", 90.0}, {"[2]|[4]", 95.0}};
    auto compare = [&](const Json& a, const Json& b) {
        const auto found = scores.find(a["color_histogram"].dump() + "|" + b["color_histogram"].dump());
        return found == scores.end() ? 0.0 : found->second;
    };
    const Json rows = {scene_row(1, "[1]"), scene_row(2, "[2]"), scene_row(1, "[3]"), scene_row(1, "[4]")};
    // The comparisons run as [1] with [2] for 10, [2] with [3] for 90, then [2] with [4] for 95.
    // The first score above 65 settles the two items, so 90 is kept although 95 would be higher. A
    // failed comparison must not mark the pair as done, or the match would be lost.
    const Json matches = find_scene_matches(rows, compare);
    ASSERT_EQ(matches.size(), 1u);
    // Item 2 is id_a because its row comes first in the comparison that matched, although item 1
    // opens the list.
    EXPECT_EQ(matches[0]["id_a"], 2);
    EXPECT_EQ(matches[0]["id_b"], 1);
    EXPECT_EQ(matches[0]["similarity"], 90.0);
}

TEST(SceneMatches, AnItemNeverMatchesItself) {
    // The first two rows would score 90 but share an item. Each of them matches the third row,
    // which still makes one entry.
    const Json rows = {scene_row(1, "[90]"), scene_row(1, "[90]"), scene_row(2, "[90]")};
    EXPECT_EQ(pairs_of(find_scene_matches(rows, first_value_of_a)),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}}));
}

TEST(SceneMatches, TheComparisonSeesDecodedHistogramsBrightnessZeroAndEdgeDensity) {
    std::vector<Json> seen;
    auto compare = [&](const Json& a, const Json& b) {
        seen.push_back(a);
        seen.push_back(b);
        return 0.0;
    };
    find_scene_matches(Json::array({scene_row(1, "[0.5,0.25]", 0.125), scene_row(2, "not json", 0.5)}), compare);
    // Two records mean exactly one call, with the earlier row as the first argument.
    ASSERT_EQ(seen.size(), 2u);
    // The comparison gets just these three keys, without id or name. brightness_avg is 0 on both
    // sides, so it cannot tell two scenes apart. Text that is not JSON becomes an empty histogram
    // and does not throw.
    EXPECT_EQ(seen[0], Json({{"color_histogram", {0.5, 0.25}}, {"brightness_avg", 0}, {"edge_density", 0.125}}));
    EXPECT_EQ(seen[1], Json({{"color_histogram", Json::array()}, {"brightness_avg", 0}, {"edge_density", 0.5}}));
}

TEST(AudioMatches, EqualFingerprintsMatchEveryPairOfTwoItemsOnceInRowOrder) {
    EXPECT_EQ(find_audio_matches(Json::array()), Json::array());
    const Json rows = {audio_row(5, "aa"), audio_row(6, "bb"), audio_row(7, "aa"), audio_row(8, "aa"),
                       audio_row(5, "aa")};
    // The last row is item 5 again. Paired with the first row it is the same item, and paired with
    // 7 and 8 it repeats, in reverse, pairs that are already listed.
    const Json matches = find_audio_matches(rows);
    EXPECT_EQ(pairs_of(matches), (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 7}, {5, 8}, {7, 8}}));
    EXPECT_EQ(matches[0], Json({{"id_a", 5},
                                {"name_a", "item5.mp4"},
                                {"id_b", 7},
                                {"name_b", "item7.mp4"},
                                {"match", "exact audio fingerprint"}}));
}

// GoogleTest builds a new fixture for each test, so rows planted by one test are not seen by the
// next. The base folder is a member and exists before the constructor body puts the databases's
// tables in place.
class StoredMatches : public ::testing::Test {
protected:
    StoredMatches() {
        settings = settings_for_base(base.path());
        init_db(settings.db_path);
        init_forensic_db(settings.db_path);
    }
    std::int64_t item(const std::string& name) { return plant_evidence(settings, {{"file_name", name}}); }

    TempDir base;
    Settings settings;
};

TEST_F(StoredMatches, OnlyNonEmptyFingerprintsOfExistingItemsAreCompared) {
    const std::int64_t a = item("a.mp4");
    const std::int64_t b = item("b.mp4");
    const std::int64_t c = item("c.mp4");
    const std::int64_t d = item("d.mp4");
    plant_row(settings, "audio_fingerprints", {{"evidence_id", a}, {"fingerprint_hash", "ff"}});
    plant_row(settings, "audio_fingerprints", {{"evidence_id", b}, {"fingerprint_hash", ""}});
    plant_row(settings, "audio_fingerprints", {{"evidence_id", c}, {"fingerprint_hash", ""}});
    plant_row(settings, "audio_fingerprints", {{"evidence_id", d}, {"fingerprint_hash", "ff"}});
    // The fingerprints of b and c are equal too, but they are empty and must not count as a match.
    EXPECT_EQ(audio_matches(settings.db_path), Json::array({Json{{"id_a", a},
                                                                 {"name_a", "a.mp4"},
                                                                 {"id_b", d},
                                                                 {"name_b", "d.mp4"},
                                                                 {"match", "exact audio fingerprint"}}}));
}

TEST_F(StoredMatches, StoredSignaturesAreComparedInStoredOrder) {
    const std::int64_t a = item("a.mp4");
    const std::int64_t b = item("b.mp4");
    item("c.mp4");  // no signature: never listed
    // The signature of b is stored before that of a, although item a was planted first. So b
    // becomes id_a and its 90 is the score; in the order of the items the score would be 0 and
    // nothing would be listed.
    plant_row(settings, "scene_signatures", {{"evidence_id", b}, {"color_histogram", "[90]"}, {"edge_density", 0.1}});
    plant_row(settings, "scene_signatures", {{"evidence_id", a}, {"color_histogram", "[0]"}, {"edge_density", 0.1}});
    EXPECT_EQ(
        scene_matches(settings.db_path, first_value_of_a),
        Json::array({Json{{"id_a", b}, {"name_a", "b.mp4"}, {"id_b", a}, {"name_b", "a.mp4"}, {"similarity", 90.0}}}));
    EXPECT_EQ(scene_matches(settings.db_path, [](const Json&, const Json&) { return 65.0; }), Json::array());
}

// Two histograms whose correlation is `correlation`: around 1, (1, -1, 0, 0)
// against (r, -r, s, -s) with r² + s² = 1.
std::pair<std::string, std::string> correlated_histograms(double correlation) {
    // The correlation must lie between -1 and 1, or the square root has no real value. Both lists
    // have mean 1, and their squared deviations sum to 2; the products of the deviations sum to
    // 2r, so the correlation is 2r / 2 = r. For 0.42, rest is about 0.9075.
    const double rest = std::sqrt(1.0 - correlation * correlation);
    Json a = {2.0, 0.0, 1.0, 1.0};
    Json b = {1.0 + correlation, 1.0 - correlation, 1.0 + rest, 1.0 - rest};
    return {a.dump(), b.dump()};
}

TEST_F(StoredMatches, StoredSignaturesMatchAboveSixtyFiveBySceneSimilarity) {
    struct Case {
        const char* name;
        std::string histogram_a;
        std::string histogram_b;
        double edge_density_b;
        Json similarity;  // null when not listed
    };
    const auto [high_a, high_b] = correlated_histograms(0.42);
    const auto [low_a, low_b] = correlated_histograms(0.41);
    const auto [edge_a, edge_b] = correlated_histograms(5.0 / 12.0);
    // With equal edge densities the scores follow 40 + 60 x correlation: 1 gives 100, 0.42 gives
    // 65.2, 0.41 gives 64.6, and 5/12 gives exactly 65.0, which is not above the limit. Edge
    // densities 0.2 apart cost 20 points, so equal histograms drop to 80. Histograms of different
    // lengths, or an empty one, must not reach the limit even where the shared values agree.
    const Case cases[] = {
        {"equal histograms", "[0.5,0.25,0.125,0.125]", "[0.5,0.25,0.125,0.125]", 0.1, 100.0},
        {"correlation 0.42", high_a, high_b, 0.1, 65.2},
        {"correlation 0.41", low_a, low_b, 0.1, nullptr},
        {"similarity 65.0", edge_a, edge_b, 0.1, nullptr},
        {"edge densities apart", "[0.5,0.25,0.125,0.125]", "[0.5,0.25,0.125,0.125]", 0.3, 80.0},
        {"lengths differ", "[0.5,0.25,0.125,0.125]", "[0.5,0.25,0.125]", 0.1, nullptr},
        {"one empty", "[0.5,0.25,0.125,0.125]", "[]", 0.1, nullptr},
    };
    for (const Case& entry : cases) {
        // Signatures of the previous case are removed so that only the two planted below are
        // compared. Items of earlier cases stay, but without a signature they take no part.
        get_db(settings.db_path, Access::write, [](Db& db) { execute(db, "DELETE FROM scene_signatures"); });
        const std::int64_t a = item("a.mp4");
        const std::int64_t b = item("b.mp4");
        plant_row(settings, "scene_signatures",
                  {{"evidence_id", a}, {"color_histogram", entry.histogram_a}, {"edge_density", 0.1}});
        plant_row(settings, "scene_signatures",
                  {{"evidence_id", b}, {"color_histogram", entry.histogram_b}, {"edge_density", entry.edge_density_b}});
        // No comparison is passed here, so the default one scores the pair.
        const Json matches = scene_matches(settings.db_path);
        if (entry.similarity.is_null()) {
            EXPECT_EQ(matches, Json::array()) << entry.name;
        } else {
            ASSERT_EQ(matches.size(), 1u) << entry.name;
            EXPECT_EQ(matches[0]["similarity"], entry.similarity) << entry.name;
        }
    }
}

}  // namespace
}  // namespace quill::testing
