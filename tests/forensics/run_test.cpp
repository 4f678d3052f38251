/*
 * Exercises the way from an evidence row through the analyses to the tables of results, scene
 * signatures and audio fingerprints. `ForensicCase` builds a real database and upload folder.
 * Tests either call `store_forensic_run` with records of their own, or go through `run_forensics`
 * and `run_forensic_batch`, mostly with a substitute runner that returns chosen records, deletes
 * the item midway or blocks on a gate. The last tests share one `RunLocks` between threads and use
 * `GatedRunner` to fix the order of events.
 */
#include "forensics/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/schema.h"
#include "support/case_rows.h"
#include "support/test_app.h"
#include "util/text_forms.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

// A case database and upload folder without a service.
class ForensicCase : public ::testing::Test {
protected:
    ForensicCase() {
        settings = settings_for_base(base.path());
        // The `false` values switch the capabilities off. `forensic_run_all` still returns a
        // record for each analysis of the media type, so tests that call it can rely on the keys
        // without having real media.
        settings.capabilities = Capabilities{false, false, false, false, false, false, false, false};
        fs::create_directories(settings.upload_dir);
        fs::create_directories(settings.frames_dir);
        init_db(settings.db_path);
        init_forensic_db(settings.db_path);
    }

    // An evidence row whose stored file exists.
    std::int64_t item(const std::string& media_type, const std::string& stored_name = "") {
        // The counter advances just when a name is generated, so the first item of a test is
        // "item_1.bin" and the third "item_3.bin". Tests that remove a stored file rely on this
        // numbering.
        const std::string name = stored_name.empty() ? "item_" + std::to_string(++files) + ".bin" : stored_name;
        write_file(settings.upload_dir / name, "bytes");
        return plant_evidence(settings, {{"file_path", name}, {"file_name", name}, {"media_type", media_type}});
    }

    // Counts the rows of one item, so that rows of other items in the same table do not disturb an
    // expectation.
    std::int64_t rows(const std::string& table, std::int64_t evidence_id) {
        return count_of(settings,
                        "SELECT COUNT(*) FROM " + table + " WHERE evidence_id = " + std::to_string(evidence_id));
    }

    // Declared first and so destroyed last: the folder outlives the settings and locks that refer
    // to paths and items in it.
    TempDir base;
    Settings settings;
    RunLocks locks;
    int files = 0;
};

// Carries exactly one flag, which the expected flag totals build on. Passing an empty `histogram`
// gives a record that is stored without a signature row.
Json scene_record(Json histogram) {
    return Json{{"dominant_colors", Json::array({16, 48, 240})},
                {"brightness_avg", 12.5},
                {"edge_density", 0.25},
                {"color_histogram", std::move(histogram)},
                {"texture_hash", "66579441346352da"},
                {"flags", Json::array({"Very dark scene (may be intentionally low-light)"})}};
}

// Also carries one flag. An empty `fingerprint` gives a record that is stored without a
// fingerprint row. The energies sit under "details" and the centroid under "spectral_features",
// the two places the stored columns are filled from.
Json audio_record(const std::string& fingerprint) {
    return Json{
        {"has_audio", true},
        {"duration", 10.0},
        {"flags", Json::array({"Mostly silent (100% silence)"})},
        {"details",
         {{"sample_rate", 16000}, {"samples", 160000}, {"energy_profile", {0.0, 0.5}}, {"silence_percent", 50.0}}},
        {"spectral_features", {{"centroid_hz", 440.5}}},
        {"fingerprint_hash", fingerprint}};
}

// Stands in for the analyses: the records it is given, whatever the file.
ForensicRunner giving(Json results) {
    // The records are captured by value, so the runner keeps its own copy and can be called after
    // the argument is gone. Each call returns a fresh copy.
    return [results](const fs::path&, std::int64_t, std::string_view, const Settings&) { return results; };
}

TEST_F(ForensicCase, TheMediaTypeChoosesTheAnalysesAndTheirOrder) {
    struct Case {
        const char* media_type;
        std::vector<std::string> keys;
    };
    // "Video" expects no analyses, so the media type is matched with its case. An empty or other
    // type gives an empty object and not an error.
    const Case cases[] = {
        {"video", {"scene", "watermark", "encoding", "screen_recording", "lighting", "audio"}},
        {"image", {"scene", "lighting"}},
        {"other", {}},
        {"", {}},
        {"Video", {}},
    };
    const fs::path file = settings.upload_dir / "any.bin";
    write_file(file, "not a picture");
    for (const Case& entry : cases) {
        const Json results = forensic_run_all(file, 7, entry.media_type, settings);
        std::vector<std::string> keys;
        // Records are listed in the order they were added, so comparing the two vectors checks the
        // order of the analyses as well as their names.
        for (const auto& [key, record] : results.items()) {
            keys.push_back(key);
            EXPECT_TRUE(record["flags"].is_array()) << entry.media_type << " " << key;
        }
        EXPECT_EQ(keys, entry.keys) << entry.media_type;
    }
}

TEST_F(ForensicCase, ARunStoresOneResultRowPerRecordAndTheSignatureAndFingerprintRows) {
    const std::int64_t id = item("video");
    const Json results = {{"scene", scene_record({0.5, 0.25, 0.25})},
                          {"watermark", {{"flags", Json::array()}}},
                          {"audio", audio_record("ac3b5a19643ee5816a1df17f2fadaae3")}};
    // The caller supplies the timestamp, and the column has to hold it exactly as given, including
    // the ".5".
    store_forensic_run(settings.db_path, id, results, "2026-12-16T23:10:00.5", EarlierRows::replace);

    const Json stored = rows_of(settings, "SELECT * FROM forensic_results ORDER BY id");
    ASSERT_EQ(stored.size(), 3u);
    const char* keys[] = {"scene", "watermark", "audio"};
    // The rows were read in id order, so matching them with `keys` by position shows that they are
    // inserted in the order of the records.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i]["evidence_id"], id);
        EXPECT_EQ(stored[i]["analysis_type"], keys[i]);
        EXPECT_EQ(Json::parse(stored[i]["result_json"].get<std::string>()), results[keys[i]]);
        EXPECT_EQ(Json::parse(stored[i]["flags"].get<std::string>()), results[keys[i]]["flags"]);
        EXPECT_EQ(stored[i]["score"], 0);
        EXPECT_EQ(stored[i]["analyzed_at"], "2026-12-16T23:10:00.5");
    }
    // Key order of the record survives the round trip through the column.
    EXPECT_EQ(stored[0]["result_json"],
              "{\"dominant_colors\":[16,48,240],\"brightness_avg\":12.5,\"edge_density\":0.25,"
              "\"color_histogram\":[0.5,0.25,0.25],\"texture_hash\":\"66579441346352da\","
              "\"flags\":[\"Very dark scene (may be intentionally low-light)\"]}");
    // An empty flag list is stored as the text of an empty array, so a reader can parse the column
    // without a special case.
    EXPECT_EQ(stored[1]["flags"], "[]");

    const Json scene = rows_of(settings, "SELECT * FROM scene_signatures");
    ASSERT_EQ(scene.size(), 1u);
    EXPECT_EQ(scene[0]["evidence_id"], id);
    EXPECT_EQ(Json::parse(scene[0]["color_histogram"].get<std::string>()), Json({0.5, 0.25, 0.25}));
    EXPECT_EQ(Json::parse(scene[0]["dominant_colors"].get<std::string>()), Json({16, 48, 240}));
    // The scene record has no brightness profile, and the column gets the text of an empty array.
    EXPECT_EQ(scene[0]["brightness_profile"], "[]");
    EXPECT_EQ(scene[0]["edge_density"], 0.25);
    EXPECT_EQ(scene[0]["texture_hash"], "66579441346352da");

    const Json audio = rows_of(settings, "SELECT * FROM audio_fingerprints");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["evidence_id"], id);
    EXPECT_EQ(Json::parse(audio[0]["spectral_centroid"].get<std::string>()), Json({{"centroid_hz", 440.5}}));
    EXPECT_EQ(audio[0]["mfcc_features"], "");
    EXPECT_EQ(audio[0]["duration"], 10.0);
    EXPECT_EQ(audio[0]["sample_rate"], 0);
    EXPECT_EQ(audio[0]["has_speech"], 0);
    EXPECT_EQ(Json::parse(audio[0]["energy_profile"].get<std::string>()), Json({0.0, 0.5}));
    EXPECT_EQ(audio[0]["fingerprint_hash"], "ac3b5a19643ee5816a1df17f2fadaae3");
}

TEST_F(ForensicCase, EmptyHistogramsAndFingerprintsStoreOnlyTheResultRows) {
    const std::int64_t id = item("video");
    Json audio = audio_record("");
    // Each record still gets its result row, which makes 2. A signature needs a histogram and a
    // fingerprint row needs a hash, so neither of the other tables is written.
    store_forensic_run(settings.db_path, id, {{"scene", scene_record(Json::array())}, {"audio", audio}},
                       "2026-12-16T23:10:00", EarlierRows::replace);
    EXPECT_EQ(rows("forensic_results", id), 2);
    EXPECT_EQ(rows("scene_signatures", id), 0);
    EXPECT_EQ(rows("audio_fingerprints", id), 0);
}

TEST_F(ForensicCase, AFingerprintWithoutEnergiesOrCentroidStoresEmptyJson) {
    const std::int64_t id = item("video");
    Json audio = audio_record("00112233445566778899aabbccddeeff");
    // The hash is present, so the row is stored. The two inputs removed here fall back to text
    // that still parses: an empty array for the energies and an empty object for the centroid.
    audio["details"] = Json::object();
    audio["spectral_features"] = Json::object();
    store_forensic_run(settings.db_path, id, {{"audio", audio}}, "2026-12-16T23:10:00", EarlierRows::replace);
    const Json stored = rows_of(settings, "SELECT energy_profile, spectral_centroid FROM audio_fingerprints");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["energy_profile"], "[]");
    EXPECT_EQ(stored[0]["spectral_centroid"], "{}");
}

TEST_F(ForensicCase, ReplacingRemovesOnlyTheItemsEarlierRowsAndKeepingOnlyAdds) {
    const std::int64_t id = item("video");
    const std::int64_t other = item("video");
    const Json full = {{"scene", scene_record({1.0, 0.0})}, {"audio", audio_record("aa")}};
    store_forensic_run(settings.db_path, id, full, "2026-12-16T23:00:00", EarlierRows::replace);
    store_forensic_run(settings.db_path, other, full, "2026-12-16T23:00:00", EarlierRows::replace);

    // One run of `full` writes 2 result rows, 1 signature and 1 fingerprint. Keeping the earlier
    // rows doubles each count for this item to 4, 2 and 2.
    store_forensic_run(settings.db_path, id, full, "2026-12-16T23:00:01", EarlierRows::keep);
    EXPECT_EQ(rows("forensic_results", id), 4);
    EXPECT_EQ(rows("scene_signatures", id), 2);
    EXPECT_EQ(rows("audio_fingerprints", id), 2);

    // This run writes a single result row. The zero counts show that replacing clears the old
    // signatures and fingerprints even when the new run has nothing to put in their place, while
    // `other` stays at 2, 1 and 1.
    store_forensic_run(settings.db_path, id, {{"scene", scene_record(Json::array())}}, "2026-12-16T23:00:02",
                       EarlierRows::replace);
    EXPECT_EQ(rows("forensic_results", id), 1);
    EXPECT_EQ(rows("scene_signatures", id), 0);
    EXPECT_EQ(rows("audio_fingerprints", id), 0);
    EXPECT_EQ(rows("forensic_results", other), 2);
    EXPECT_EQ(rows("scene_signatures", other), 1);
    EXPECT_EQ(rows("audio_fingerprints", other), 1);
}

TEST_F(ForensicCase, ASingleRunAnswersTheRecordsAndEveryFlagInOrder) {
    const std::int64_t id = item("video");
    const Json results = {{"scene", scene_record({1.0, 0.0})},
                          {"watermark", {{"flags", {"Consistent overlay detected in: top_left", "Second"}}}},
                          {"audio", audio_record("aa")}};
    const ItemRun run = run_forensics(settings, locks, id, giving(results));
    ASSERT_EQ(run.outcome, RunOutcome::done);
    EXPECT_EQ(run.reply["evidence_id"], id);
    EXPECT_EQ(run.reply["results"], results);
    // One flag from the scene, two from the watermark and one from the audio record, joined below
    // in the order of the records.
    EXPECT_EQ(run.reply["total_flags"], 4);
    EXPECT_EQ(run.reply["flags"],
              Json({"Very dark scene (may be intentionally low-light)", "Consistent overlay detected in: top_left",
                    "Second", "Mostly silent (100% silence)"}));
}

TEST_F(ForensicCase, TwoSingleRunsLeaveOneSetStampedByTheSecond) {
    const std::int64_t id = item("image");
    const Json results = {{"scene", scene_record({1.0, 0.0})}, {"lighting", {{"flags", Json::array()}}}};
    run_forensics(settings, locks, id, giving(results));
    // Taken between the two runs, so the stored stamp has to come from the second one. The
    // comparison below is one of text and relies on the timestamps sorting as time does.
    const std::string between = timestamp_now();
    run_forensics(settings, locks, id, giving(results));
    const Json stored = rows_of(settings, "SELECT analyzed_at FROM forensic_results");
    // Each run stores two records, so 2 rows and not 4 show that a single run replaces what was
    // there.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_GE(stored[0]["analyzed_at"].get<std::string>(), between);
    EXPECT_EQ(stored[0]["analyzed_at"], stored[1]["analyzed_at"]);
    EXPECT_EQ(rows("scene_signatures", id), 1);
}

TEST_F(ForensicCase, TheTimestampIsTakenAfterTheAnalysesWithNoUnitOfWorkOpen) {
    const std::int64_t id = item("image");
    std::string analyses_ended;
    auto runner = [&](const fs::path&, std::int64_t, std::string_view, const Settings& run_settings) {
        // A writer can go ahead while the analyses run: the run holds no lock.
        get_db(run_settings.db_path, Access::write,
               [&](Db& db) { execute(db, "UPDATE evidence SET notes = 'touched' WHERE id = ?", id); });
        // Read as the last step before returning. A stamp taken before the analyses began would
        // sort before this one and fail the comparison at the end.
        analyses_ended = timestamp_now();
        return Json{{"scene", {{"flags", Json::array()}}}};
    };
    ASSERT_EQ(run_forensics(settings, locks, id, runner).outcome, RunOutcome::done);
    const Json stored = rows_of(settings, "SELECT analyzed_at FROM forensic_results");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_GE(stored[0]["analyzed_at"].get<std::string>(), analyses_ended);
}

TEST_F(ForensicCase, AnItemOfAnotherMediaTypeLosesItsRowsAndGetsNone) {
    const std::int64_t id = item("other");
    // Plants rows that an item of type "other" would not get from its own run, so that there is
    // something to remove.
    store_forensic_run(settings.db_path, id, {{"scene", scene_record({1.0, 0.0})}}, "2026-12-16T23:00:00",
                       EarlierRows::replace);
    // No runner is passed, so the default one is used, and it has no analyses for "other". The run
    // still counts as done, and storing its empty set of records clears the earlier rows.
    const ItemRun run = run_forensics(settings, locks, id);
    ASSERT_EQ(run.outcome, RunOutcome::done);
    EXPECT_EQ(run.reply["results"], Json::object());
    EXPECT_EQ(run.reply["total_flags"], 0);
    EXPECT_EQ(run.reply["flags"], Json::array());
    EXPECT_EQ(rows("forensic_results", id), 0);
    EXPECT_EQ(rows("scene_signatures", id), 0);
}

TEST_F(ForensicCase, AMissingItemOrStoredFileChangesNothing) {
    const std::int64_t gone = item("video");
    // This path leads out of the upload folder, and the run has to treat it like a missing file.
    const std::int64_t climbing =
        plant_evidence(settings, {{"file_path", "../quillhaven.db"}, {"media_type", "video"}});
    // The file itself is created just below and exists when the run starts, so the refusal comes
    // from the path being absolute.
    const std::int64_t absolute =
        plant_evidence(settings, {{"file_path", (settings.upload_dir / "x.bin").string()}, {"media_type", "video"}});
    write_file(settings.upload_dir / "x.bin", "bytes");
    // An empty path joined to the upload folder names the folder itself, which is not a stored
    // file.
    const std::int64_t empty = plant_evidence(settings, {{"file_path", ""}, {"media_type", "video"}});
    // Every item starts with one result and one signature. The counts of 1 after the refused runs
    // show that these rows are left alone, unlike after a run that succeeds with no records.
    for (std::int64_t id : {gone, climbing, absolute, empty}) {
        store_forensic_run(settings.db_path, id, {{"scene", scene_record({1.0, 0.0})}}, "2026-12-16T23:00:00",
                           EarlierRows::replace);
    }
    // `gone` was the first item made in this test, which gives its file this name.
    fs::remove(settings.upload_dir / "item_1.bin");

    bool ran = false;
    auto runner = [&](const fs::path&, std::int64_t, std::string_view, const Settings&) {
        ran = true;
        return Json::object();
    };
    // No row was planted with id 999. An unknown item and an item without its file are told apart
    // by their outcomes.
    EXPECT_EQ(run_forensics(settings, locks, 999, runner).outcome, RunOutcome::no_such_item);
    for (std::int64_t id : {gone, climbing, absolute, empty}) {
        EXPECT_EQ(run_forensics(settings, locks, id, runner).outcome, RunOutcome::no_stored_file) << id;
        EXPECT_EQ(rows("forensic_results", id), 1) << id;
        EXPECT_EQ(rows("scene_signatures", id), 1) << id;
    }
    EXPECT_FALSE(ran);
}

TEST_F(ForensicCase, ABatchRunsPendingItemsAndSkipsMissingFiles) {
    const std::int64_t video = item("video");
    const std::int64_t done = item("image");
    const std::int64_t missing = item("image");
    const std::int64_t image = item("image");
    const std::int64_t other = item("other");
    // The third item made is `missing`: its row stays and its file goes.
    fs::remove(settings.upload_dir / "item_3.bin");
    store_forensic_run(settings.db_path, done, {{"scene", {{"flags", Json::array()}}}}, "2026-12-16T23:00:00",
                       EarlierRows::replace);

    std::vector<std::int64_t> run_ids;
    auto runner = [&](const fs::path& file, std::int64_t id, std::string_view media_type, const Settings& s) {
        run_ids.push_back(id);
        // The real function supplies the keys for the media type, and the records are then swapped
        // for known ones. Row counts therefore follow the real choice of analyses, while the flags
        // are fixed at one for a scene and none for the rest.
        Json results = forensic_run_all(file, id, media_type, s);
        for (auto& [key, record] : results.items())
            record = key == "scene" ? scene_record({1.0, 0.0}) : Json{{"flags", Json::array()}};
        return results;
    };
    const Json reply = run_forensic_batch(settings, locks, runner);
    // Four of the five items have no results yet: all but `done`. `missing` is counted as pending
    // but is neither run nor listed, which leaves 3 analysed.
    EXPECT_EQ(reply["pending_before"], 4);
    EXPECT_EQ(reply["analyzed"], 3);
    EXPECT_EQ(reply["results"],
              Json({{{"id", video}, {"flags", 1}}, {{"id", image}, {"flags", 1}}, {{"id", other}, {"flags", 0}}}));
    EXPECT_EQ(run_ids, (std::vector<std::int64_t>{video, image, other}));
    EXPECT_EQ(rows("forensic_results", video), 6);
    EXPECT_EQ(rows("forensic_results", done), 1);
    EXPECT_EQ(rows_of(settings, "SELECT analysis_type FROM forensic_results WHERE evidence_id = " +
                                    std::to_string(image) + " ORDER BY id"),
              Json({{{"analysis_type", "scene"}}, {{"analysis_type", "lighting"}}}));
    EXPECT_EQ(rows("scene_signatures", image), 1);
    EXPECT_EQ(rows("audio_fingerprints", image), 0);

    // The item of another media type stored nothing and is still pending.
    run_ids.clear();
    // `video` and `image` have rows by now and drop out. `missing` and `other` remain, so 2 are
    // pending, and of these just `other` has a file to run on.
    const Json again = run_forensic_batch(settings, locks, runner);
    EXPECT_EQ(again["pending_before"], 2);
    EXPECT_EQ(again["analyzed"], 1);
    EXPECT_EQ(run_ids, (std::vector<std::int64_t>{other}));
}

TEST_F(ForensicCase, AnItemDeletedWhileItsAnalysesRunGetsNoRows) {
    const std::int64_t doomed = item("image");
    const std::int64_t kept = item("image");
    // Deletes the row after the run has looked the item up and before its records are stored.
    // Storing therefore has to check again that the item exists, or it would leave rows without an
    // owner.
    auto deleting = [&](const fs::path&, std::int64_t id, std::string_view, const Settings& run_settings) {
        if (id == doomed) {
            get_db(run_settings.db_path, Access::write,
                   [&](Db& db) { execute(db, "DELETE FROM evidence WHERE id = ?", doomed); });
        }
        return Json{{"scene", scene_record({1.0, 0.0})}};
    };
    const Json reply = run_forensic_batch(settings, locks, deleting);
    // `doomed` existed when the batch counted its items, so it is part of the 2 pending, but it
    // appears in neither "analyzed" nor "results".
    EXPECT_EQ(reply, Json({{"analyzed", 1}, {"pending_before", 2}, {"results", {{{"id", kept}, {"flags", 1}}}}}));
    EXPECT_EQ(rows("forensic_results", doomed), 0);
    EXPECT_EQ(rows("scene_signatures", doomed), 0);

    const std::int64_t again = item("image");
    auto deleting_again = [&](const fs::path&, std::int64_t, std::string_view, const Settings& run_settings) {
        get_db(run_settings.db_path, Access::write,
               [&](Db& db) { execute(db, "DELETE FROM evidence WHERE id = ?", again); });
        return Json{{"scene", scene_record({1.0, 0.0})}};
    };
    // A single run reports the same event as an unknown item, and the records it had already
    // computed are dropped.
    EXPECT_EQ(run_forensics(settings, locks, again, deleting_again).outcome, RunOutcome::no_such_item);
    EXPECT_EQ(rows("forensic_results", again), 0);
}

TEST_F(ForensicCase, ABatchWithNothingPendingRunsNothing) {
    // No evidence was planted. The reply still has its three entries, with an empty array for the
    // results, so callers can read it in the usual way.
    EXPECT_EQ(run_forensic_batch(settings, locks),
              Json({{"analyzed", 0}, {"pending_before", 0}, {"results", Json::array()}}));
}

TEST_F(ForensicCase, StoredResultsComeDecodedInAnalysisTypeOrder) {
    const std::int64_t id = item("video");
    // The records come in the order of the analyses, scene first. The reader returns them sorted
    // by type name instead, which puts "audio" first in the list expected below.
    const Json results = forensic_run_all(settings.upload_dir / "item_1.bin", id, "video", settings);
    store_forensic_run(settings.db_path, id, results, "2026-12-16T23:00:00", EarlierRows::replace);
    const Json stored = stored_forensic_results(settings.db_path, id);
    std::vector<std::string> types;
    for (const Json& row : stored) {
        types.push_back(row["analysis_type"]);
        // The reader gives JSON values, so there is no parsing here as there is for rows taken
        // from `rows_of`.
        EXPECT_EQ(row["result_json"], results[row["analysis_type"].get<std::string>()]);
        EXPECT_TRUE(row["flags"].is_array());
        EXPECT_EQ(row["score"], 0);
        EXPECT_EQ(row["evidence_id"], id);
        EXPECT_EQ(row["analyzed_at"], "2026-12-16T23:00:00");
        EXPECT_TRUE(row["id"].is_number_integer());
    }
    EXPECT_EQ(types,
              (std::vector<std::string>{"audio", "encoding", "lighting", "scene", "screen_recording", "watermark"}));
    // An id without rows gives an empty array, so this answer does not tell an unknown item from
    // one that has not been analysed.
    EXPECT_EQ(stored_forensic_results(settings.db_path, 999), Json::array());
}

// Waits, within a generous bound that only guards against a hang, until
// `ready` holds.
template <class Predicate>
bool eventually(Predicate ready) {
    // The steady clock is not moved by changes to the system time, so the bound stays 30 seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the clock, so one that already holds returns true at once.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

// Analyses that hold each run open until released, logging entry and exit.
struct GatedRunner {
    // Guards `log` while runs on several threads append to it. The tests read the log without the
    // lock, after joining those threads.
    std::mutex mutex;
    std::vector<std::string> log;
    // Atomic, as is `released`, because the test thread and the run threads use them at the same
    // time without the mutex.
    std::atomic<int> entered{0};
    // Stays true once set, so a run that enters later passes the gate without stopping.
    std::atomic<bool> released{false};

    ForensicRunner runner(const std::string& name) {
        // Captures `this`, so the gate has to outlive each thread that uses the runner; the tests
        // join their threads before it goes out of scope. The name is copied.
        return [this, name](const fs::path&, std::int64_t, std::string_view, const Settings&) {
            // Logged before the counter goes up: when a test sees `entered` reach 1, the "in"
            // entry is already there.
            note(name + " in");
            ++entered;
            // The result is not looked at. If the gate is not opened within the bound, the run
            // carries on, so a failed test still gets past its joins.
            eventually([this] { return released.load(); });
            note(name + " out");
            return Json{{"scene", {{"flags", Json::array()}}}};
        };
    }
    void note(const std::string& entry) {
        std::lock_guard lock(mutex);
        log.push_back(entry);
    }
};

TEST_F(ForensicCase, TwoRunsOfOneItemTakeTurns) {
    const std::int64_t id = item("image");
    GatedRunner gate;
    std::thread first([&] { run_forensics(settings, locks, id, gate.runner("first")); });
    // The second thread starts after the first run has entered its analyses and so holds the lock
    // of the item. Without this wait either run could come first.
    EXPECT_TRUE(eventually([&] { return gate.entered == 1; }));
    std::thread second([&] { run_forensics(settings, locks, id, gate.runner("second")); });
    EXPECT_TRUE(eventually([&] { return locks.waiting(id) == 1; }));
    // The second run is waiting for the lock, so its runner has not been entered. Opening the gate
    // before both checks could let the log come out right by chance.
    EXPECT_EQ(gate.entered, 1);
    gate.released = true;
    first.join();
    second.join();
    EXPECT_EQ(gate.log, (std::vector<std::string>{"first in", "first out", "second in", "second out"}));
    // The second run replaced the row of the first, so one remains.
    EXPECT_EQ(rows("forensic_results", id), 1);
    EXPECT_FALSE(locks.is_held(id));
}

TEST_F(ForensicCase, RunsOfDifferentItemsGoSideBySide) {
    const std::int64_t a = item("image");
    const std::int64_t b = item("image");
    GatedRunner gate;
    std::thread first([&] { run_forensics(settings, locks, a, gate.runner("a")); });
    std::thread second([&] { run_forensics(settings, locks, b, gate.runner("b")); });
    // Both runs are inside their analyses while the gate is closed, which requires that neither
    // waits for the other's lock.
    EXPECT_TRUE(eventually([&] { return gate.entered == 2; }));
    gate.released = true;
    first.join();
    second.join();
    EXPECT_EQ(rows("forensic_results", a), 1);
    EXPECT_EQ(rows("forensic_results", b), 1);
}

TEST_F(ForensicCase, ABatchWaitsForASingleRunOfItsItemAndThenLeavesItAlone) {
    const std::int64_t id = item("image");
    GatedRunner gate;
    std::thread single([&] { run_forensics(settings, locks, id, gate.runner("single")); });
    EXPECT_TRUE(eventually([&] { return gate.entered == 1; }));
    Json batch_reply;
    std::thread batch([&] { batch_reply = run_forensic_batch(settings, locks, gate.runner("batch")); });
    // The batch had listed the item as pending before the single run stored its row, hence 1
    // pending in the reply. Once it gets the lock it has to look again and find the item done, so
    // nothing is analysed and the log has no "batch" entry.
    EXPECT_TRUE(eventually([&] { return locks.waiting(id) == 1; }));
    gate.released = true;
    single.join();
    batch.join();
    EXPECT_EQ(gate.log, (std::vector<std::string>{"single in", "single out"}));
    EXPECT_EQ(batch_reply, Json({{"analyzed", 0}, {"pending_before", 1}, {"results", Json::array()}}));
    EXPECT_EQ(rows("forensic_results", id), 1);
}

}  // namespace
}  // namespace quill::testing
