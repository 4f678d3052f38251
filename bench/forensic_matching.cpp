// Scene and audio matching over many stored rows: plants evidence items with
// scene signatures (64-bin histograms shaped like those of real footage, some
// items filmed in the same places) and audio fingerprints (some shared) in a
// fresh database, then times both matchings as the routes run them (read the
// rows, compare all pairs), wall clock and CPU. Beside them, the pairwise way
// (forensic_scene_compare on JSON signatures for every pair) on the first
// rows, extrapolated by the number of pairs. Prints figures; asserts nothing.
//
//   ./build/bench/bench_forensic_matching [rows [pairwise rows]]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "forensics/analyses.h"
#include "forensics/matching.h"
#include "store/db.h"
#include "store/schema.h"

namespace {

using quill::Json;
using Clock = std::chrono::steady_clock;

constexpr int kBins = 32;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall;
    double cpu;
};

Timing timed(const std::function<void()>& work) {
    const double cpu = cpu_seconds();
    const auto begin = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - begin).count(), cpu_seconds() - cpu};
}

// One half of a frame histogram: a few smooth humps over a low floor,
// normalised as the analysis does (sum plus 1e-7, in 32-bit floating point).
std::vector<float> humps(std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> bins(kBins);
    for (float& bin : bins) bin = static_cast<float>(0.002 * unit(random));
    const int count = 1 + static_cast<int>(random() % 2);
    for (int hump = 0; hump < count; ++hump) {
        const double centre = unit(random) * kBins;
        const double width = 0.3 + 0.7 * unit(random);
        const double height = 0.2 + unit(random);
        for (int bin = 0; bin < kBins; ++bin) {
            const double distance = (bin - centre) / width;
            bins[bin] += static_cast<float>(height * std::exp(-0.5 * distance * distance));
        }
    }
    float sum = 0.0f;
    for (const float bin : bins) sum += bin;
    for (float& bin : bins) bin /= sum + 1e-07f;
    return bins;
}

struct Place {
    std::vector<float> histogram;  // hue bins then saturation bins
    double edge_density;
};

// Scenes of footage from everywhere: every bin drawn on its own, so that
// unrelated scenes rarely look alike.
std::vector<float> scattered(std::mt19937_64& random) {
    std::exponential_distribution<float> draw(1.0f);
    std::vector<float> bins(kBins);
    float sum = 0.0f;
    for (float& bin : bins) sum += (bin = draw(random));
    for (float& bin : bins) bin /= sum + 1e-07f;
    return bins;
}

enum class Scenery { humps, scattered };

Place new_place(std::mt19937_64& random, Scenery scenery) {
    auto half = [&] { return scenery == Scenery::humps ? humps(random) : scattered(random); };
    Place place;
    place.histogram = half();
    const std::vector<float> saturation = half();
    place.histogram.insert(place.histogram.end(), saturation.begin(), saturation.end());
    place.edge_density = 0.02 + 0.2 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
    return place;
}

// Another clip of the same place: every bin moved a little, then renormalised.
Place retaken(std::mt19937_64& random, const Place& place) {
    std::normal_distribution<float> nudge(1.0f, 0.15f);
    Place again = place;
    for (int half = 0; half < 2; ++half) {
        float sum = 0.0f;
        for (int bin = 0; bin < kBins; ++bin) {
            float& value = again.histogram[half * kBins + bin];
            value = std::max(0.0f, value * nudge(random));
            sum += value;
        }
        for (int bin = 0; bin < kBins; ++bin) again.histogram[half * kBins + bin] /= sum + 1e-07f;
    }
    again.edge_density = std::max(0.0, place.edge_density + std::normal_distribution<double>(0.0, 0.01)(random));
    return again;
}

std::string fingerprint(std::mt19937_64& random) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (char& c : text) c = kDigits[random() % 16];
    return text;
}

// A fifth of the items were filmed in one of 200 recurring places; the
// rest each in a place of its own. One item in twenty shares its sound with
// an earlier one, and 30 silent clips share one fingerprint.
void plant(const quill::Settings& settings, int rows, Scenery scenery) {
    std::mt19937_64 random(42);
    std::vector<Place> recurring;
    for (int place = 0; place < 200; ++place) recurring.push_back(new_place(random, scenery));
    std::vector<std::string> fingerprints;
    const std::string silent = fingerprint(random);
    quill::get_db(settings.db_path, quill::Access::write, [&](quill::Db& db) {
        for (int row = 0; row < rows; ++row) {
            const std::string name = "VID_" + std::to_string(row) + ".mp4";
            quill::execute(db, "INSERT INTO evidence (file_path, file_name, media_type) VALUES (?, ?, 'video')",
                           name, name);
            const std::int64_t id = db.getLastInsertRowid();
            const Place place =
                random() % 5 == 0 ? retaken(random, recurring[random() % recurring.size()]) : new_place(random, scenery);
            Json histogram = Json::array();
            for (const float value : place.histogram) histogram.push_back(static_cast<double>(value));
            quill::execute(db,
                           "INSERT INTO scene_signatures (evidence_id, color_histogram, edge_density) VALUES (?, ?, ?)",
                           id, histogram.dump(), place.edge_density);
            std::string sound = fingerprint(random);
            if (row % 20 == 19 && !fingerprints.empty()) sound = fingerprints[random() % fingerprints.size()];
            if (row % 333 == 7) sound = silent;
            fingerprints.push_back(sound);
            quill::execute(db, "INSERT INTO audio_fingerprints (evidence_id, fingerprint_hash) VALUES (?, ?)", id,
                           sound);
        }
    });
}

// The pairwise audio comparison, every pair of rows in turn.
Json pairwise_audio(const Json& rows) {
    std::set<std::pair<std::int64_t, std::int64_t>> matched;
    Json matches = Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const std::int64_t a = rows[i]["evidence_id"].get<std::int64_t>();
            const std::int64_t b = rows[j]["evidence_id"].get<std::int64_t>();
            const std::pair key{std::min(a, b), std::max(a, b)};
            if (a == b || matched.contains(key)) continue;
            if (rows[i]["fingerprint_hash"] != rows[j]["fingerprint_hash"]) continue;
            matches.push_back(Json{{"id_a", a}, {"name_a", rows[i]["file_name"]}, {"id_b", b},
                                   {"name_b", rows[j]["file_name"]}, {"match", "exact audio fingerprint"}});
            matched.insert(key);
        }
    }
    return matches;
}

Json first_rows(const Json& rows, std::size_t count) {
    Json subset = Json::array();
    for (std::size_t row = 0; row < std::min(count, rows.size()); ++row) subset.push_back(rows[row]);
    return subset;
}

double pairs_of(double rows) { return rows * (rows - 1) / 2; }

}  // namespace

Json scene_rows_of(const quill::Settings& settings) {
    return quill::get_db(settings.db_path, quill::Access::read, [](quill::Db& db) {
        return quill::query_rows(db,
                                 "SELECT s.evidence_id, e.file_name, s.color_histogram, s.edge_density "
                                 "FROM scene_signatures s JOIN evidence e ON e.id = s.evidence_id ORDER BY s.id");
    });
}

// Plants a case in its own database and times both routes' work three times.
quill::Settings timed_case(const std::filesystem::path& base, const char* label, int rows, Scenery scenery) {
    std::filesystem::create_directories(base);
    const quill::Settings settings = quill::settings_for_base(base);
    quill::init_db(settings.db_path);
    quill::init_forensic_db(settings.db_path);
    const Timing planting = timed([&] { plant(settings, rows, scenery); });
    std::printf("%s: planted %d items with a scene signature and an audio fingerprint in %.1f s\n", label, rows,
                planting.wall);
    for (int round = 1; round <= 3; ++round) {
        std::size_t scenes = 0;
        std::size_t sounds = 0;
        const Timing scene = timed([&] { scenes = quill::scene_matches(settings.db_path).size(); });
        const Timing audio = timed([&] { sounds = quill::audio_matches(settings.db_path).size(); });
        std::printf("  round %d: scene matches %.3f s wall, %.3f s CPU (%zu matches); "
                    "audio matches %.3f s wall, %.3f s CPU (%zu matches)\n",
                    round, scene.wall, scene.cpu, scenes, audio.wall, audio.cpu, sounds);
    }
    Json stored;
    const Timing reading = timed([&] { stored = scene_rows_of(settings); });
    std::size_t scenes = 0;
    const Timing matching = timed([&] { scenes = quill::find_scene_matches(stored).size(); });
    std::printf("  of which reading the rows %.3f s wall, %.3f s CPU; matching the rows read %.3f s wall, %.3f s CPU "
                "(%zu matches)\n",
                reading.wall, reading.cpu, matching.wall, matching.cpu, scenes);
    return settings;
}

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10000;
    const int pairwise_rows = argc > 2 ? std::max(2, std::atoi(argv[2])) : 1000;
    const auto base = std::filesystem::temp_directory_path() / ("quillhaven-bench-" + std::to_string(::getpid()));
    timed_case(base / "scattered", "scenes drawn bin by bin", rows, Scenery::scattered);
    const quill::Settings settings = timed_case(base / "humps", "scenes with a few colour humps", rows, Scenery::humps);

    // The rows as the routes read them, for the pairwise way on the first ones.
    const Json scene_rows = scene_rows_of(settings);
    const Json audio_rows = quill::get_db(settings.db_path, quill::Access::read, [](quill::Db& db) {
        return quill::query_rows(db,
                                 "SELECT a.evidence_id, e.file_name, a.fingerprint_hash "
                                 "FROM audio_fingerprints a JOIN evidence e ON e.id = a.evidence_id "
                                 "WHERE a.fingerprint_hash != '' ORDER BY a.id");
    });
    const Json scene_subset = first_rows(scene_rows, pairwise_rows);
    const Json audio_subset = first_rows(audio_rows, pairwise_rows);
    const double factor = pairs_of(static_cast<double>(scene_rows.size())) / pairs_of(scene_subset.size());

    Json pairwise_scenes;
    Json fast_scenes;
    const Timing pairwise_scene = timed([&] { pairwise_scenes = quill::find_scene_matches(scene_subset, quill::forensic_scene_compare); });
    const Timing fast_scene = timed([&] { fast_scenes = quill::find_scene_matches(scene_subset); });
    std::printf("first %zu rows, scenes pairwise: %.3f s wall, %.3f s CPU (%zu matches) -> %.0f s for %zu rows; "
                "one read per histogram: %.3f s wall; same answer: %s\n",
                scene_subset.size(), pairwise_scene.wall, pairwise_scene.cpu, pairwise_scenes.size(),
                pairwise_scene.wall * factor, scene_rows.size(), fast_scene.wall,
                pairwise_scenes == fast_scenes ? "yes" : "NO");

    Json pairwise_sounds;
    Json fast_sounds;
    const Timing pairwise_sound = timed([&] { pairwise_sounds = pairwise_audio(audio_subset); });
    const Timing fast_sound = timed([&] { fast_sounds = quill::find_audio_matches(audio_subset); });
    std::printf("first %zu rows, audio pairwise: %.3f s wall, %.3f s CPU (%zu matches) -> %.1f s for %zu rows; "
                "grouped: %.4f s wall; same answer: %s\n",
                audio_subset.size(), pairwise_sound.wall, pairwise_sound.cpu, pairwise_sounds.size(),
                pairwise_sound.wall * factor, audio_rows.size(), fast_sound.wall,
                pairwise_sounds == fast_sounds ? "yes" : "NO");

    std::filesystem::remove_all(base);
    return 0;
}
