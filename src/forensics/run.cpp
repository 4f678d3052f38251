/*
 * Chooses the analyses for a media type, has a runner carry them out and turns the records it
 * returns into database rows. The single run and the batch share one path: read the item, find its
 * file, call the runner, then write everything through store_forensic_run. The single run takes
 * the item's lock before its first read and replaces earlier rows. The batch first lists the
 * pending items, then locks them one by one, checks again for stored results and only adds rows.
 * Lists and maps are stored as JSON text and decoded when results are read back.
 */
#include "forensics/run.h"

#include <optional>
#include <set>

#include "core/layout.h"
#include "forensics/analyses.h"
#include "forensics/video_run.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// A record's list or map as stored JSON text; `empty` when the record lacks it.
std::string member_text(const Json& value, const char* empty) {
    // Only null takes the fallback, so the column holds JSON text either way; an empty list is
    // written as itself.
    return value.is_null() ? std::string(empty) : json_text(value);
}

// A number held as text counts as no number and becomes 0.
double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Also used for the media type, where a null column becomes empty text and forensic_run_all then
// runs nothing.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// A flags member that is not a list counts as no flags, so callers can loop over the result
// without checking it.
Json flags_of(const Json& record) {
    const Json& flags = record_member(record, "flags");
    return flags.is_array() ? flags : Json::array();
}

// A scene record left at its defaults has an empty histogram and so leaves no signature row to be
// compared later.
void insert_scene_signature(Db& db, std::int64_t evidence_id, const Json& record) {
    const Json& histogram = record_member(record, "color_histogram");
    if (!histogram.is_array() || histogram.empty()) return;
    // The brightness profile is always written as an empty list. The record's average brightness
    // is not copied here; it is kept only inside result_json.
    execute(db,
            "INSERT INTO scene_signatures (evidence_id, color_histogram, dominant_colors, brightness_profile, "
            "edge_density, texture_hash) VALUES (?, ?, ?, '[]', ?, ?)",
            evidence_id, json_text(histogram), member_text(record_member(record, "dominant_colors"), "[]"),
            number_or_zero(record_member(record, "edge_density")),
            text_or_empty(record_member(record, "texture_hash")));
}

// Audio matches go by equal fingerprints, and an empty one would equal every other empty one, so
// it gets no row.
void insert_audio_fingerprint(Db& db, std::int64_t evidence_id, const Json& record) {
    const std::string fingerprint = text_or_empty(record_member(record, "fingerprint_hash"));
    if (fingerprint.empty()) return;
    // The spectral_centroid column receives the whole spectral_features map as text, and the
    // energy profile comes from one level down, under details.
    execute(db,
            "INSERT INTO audio_fingerprints (evidence_id, spectral_centroid, duration, has_speech, energy_profile, "
            "fingerprint_hash) VALUES (?, ?, ?, 0, ?, ?)",
            evidence_id, member_text(record_member(record, "spectral_features"), "{}"),
            number_or_zero(record_member(record, "duration")),
            member_text(record_member(record, "details", "energy_profile"), "[]"), fingerprint);
}

bool has_stored_results(const std::filesystem::path& db_path, std::int64_t evidence_id) {
    return get_db(db_path, Access::read, [&](Db& db) {
        return query_integer(db, "SELECT COUNT(*) FROM forensic_results WHERE evidence_id = ?", evidence_id) > 0;
    });
}

// Flags keep the order of the results, and equal texts from two analyses are both kept, so both
// count in the totals.
Json all_flags(const Json& results) {
    Json flags = Json::array();
    for (const auto& [key, record] : results.items()) {
        for (const Json& flag : flags_of(record)) flags.push_back(flag);
    }
    return flags;
}

// Parsing is told not to throw, so text that is not valid JSON comes back unchanged: "[]" becomes
// an empty list, while a broken record stays readable as a string. A null column stays null.
Json decoded(const Json& text) {
    if (!text.is_string()) return text;
    Json value = Json::parse(text.get<std::string>(), nullptr, false);
    return value.is_discarded() ? text : value;
}

}  // namespace

Json forensic_run_all(const std::filesystem::path& file_path, std::int64_t evidence_id, std::string_view media_type,
                      const Settings& settings) {
    // A video's six analyses run in one pass, record for record what they
    // give one after the other; a picture has two.
    if (media_type == "video") return forensic_video_run(file_path, evidence_id, settings);
    Json results = Json::object();
    // Any other media type leaves the map empty. Storing it then adds no rows, and the next batch
    // lists the item as pending again.
    if (media_type == "image") {
        results["scene"] = forensic_scene_analysis(file_path, evidence_id, settings.capabilities);
        results["lighting"] = forensic_lighting_analysis(file_path, settings.capabilities);
    }
    return results;
}

bool store_forensic_run(const std::filesystem::path& db_path, std::int64_t evidence_id, const Json& results,
                        const std::string& analyzed_at, EarlierRows earlier) {
    return get_db(db_path, Access::write, [&](Db& db) {
        // Analyses take long; the investigator may have deleted the item
        // meanwhile, and its rows would refer to nothing.
        if (query_integer(db, "SELECT COUNT(*) FROM evidence WHERE id = ?", evidence_id) == 0) return false;
        // Earlier rows go only now that the new records exist, so a runner that throws leaves them
        // in place. All three tables are cleared, because a new run may yield no histogram or
        // fingerprint and the old one would go on being matched.
        if (earlier == EarlierRows::replace) {
            execute(db, "DELETE FROM forensic_results WHERE evidence_id = ?", evidence_id);
            execute(db, "DELETE FROM scene_signatures WHERE evidence_id = ?", evidence_id);
            execute(db, "DELETE FROM audio_fingerprints WHERE evidence_id = ?", evidence_id);
        }
        for (const auto& [key, record] : results.items()) {
            // The flags are stored twice, inside the record's own text and in a column of their
            // own.
            execute(db,
                    "INSERT INTO forensic_results (evidence_id, analysis_type, result_json, flags, analyzed_at) "
                    "VALUES (?, ?, ?, ?, ?)",
                    evidence_id, key, json_text(record), json_text(flags_of(record)), analyzed_at);
            if (key == "scene") insert_scene_signature(db, evidence_id, record);
            if (key == "audio") insert_audio_fingerprint(db, evidence_id, record);
        }
        return true;
    });
}

ItemRun run_forensics(const Settings& settings, RunLocks& locks, std::int64_t evidence_id,
                      const ForensicRunner& runner) {
    // Taken before the row is read and held until the function returns, so the runner and the
    // storing both fall under the lock.
    RunLocks::Hold hold(locks, evidence_id);
    const Json row = get_db(settings.db_path, Access::read, [&](Db& db) {
        return query_row(db, "SELECT file_path, media_type FROM evidence WHERE id = ?", evidence_id);
    });
    if (row.is_null()) return {RunOutcome::no_such_item, nullptr};
    const auto file = existing_stored_file(settings, row["file_path"]);
    if (!file) return {RunOutcome::no_stored_file, nullptr};

    const Json results = runner(*file, evidence_id, text_or_empty(row["media_type"]), settings);
    // Taken after the runner returns, so the time marks the end of the analyses.
    const std::string analyzed_at = timestamp_now();
    if (!store_forensic_run(settings.db_path, evidence_id, results, analyzed_at, EarlierRows::replace))
        return {RunOutcome::no_such_item, nullptr};

    Json flags = all_flags(results);
    Json reply = Json::object();
    reply["evidence_id"] = evidence_id;
    reply["results"] = results;
    // The count has to be read before the next line moves the list away.
    reply["total_flags"] = flags.size();
    reply["flags"] = std::move(flags);
    return {RunOutcome::done, std::move(reply)};
}

Json run_forensic_batch(const Settings& settings, RunLocks& locks, const ForensicRunner& runner) {
    // The pending list is fixed here; items added while the batch runs wait for the next one.
    const Json pending = get_db(settings.db_path, Access::read, [&](Db& db) {
        std::set<std::int64_t> analysed;
        SQLite::Statement done(db, "SELECT DISTINCT evidence_id FROM forensic_results");
        while (done.executeStep()) analysed.insert(done.getColumn(0).getInt64());
        Json items = Json::array();
        for (Json& row : query_rows(db, "SELECT id, file_path, media_type FROM evidence")) {
            if (!analysed.contains(row["id"].get<std::int64_t>())) items.push_back(std::move(row));
        }
        return items;
    });

    Json entries = Json::array();
    for (const Json& item : pending) {
        const std::int64_t evidence_id = item["id"].get<std::int64_t>();
        // Checked before the lock is taken, so an item without a file does not wait for another
        // run.
        const auto file = existing_stored_file(settings, item["file_path"]);
        if (!file) continue;
        // Lives until the end of this pass of the loop, so one item is released before the next is
        // locked.
        RunLocks::Hold hold(locks, evidence_id);
        // A single run of this item may have finished while the batch waited
        // or went through earlier items; adding a second set would double it.
        if (has_stored_results(settings.db_path, evidence_id)) continue;
        // A runner that throws ends the batch here; items stored earlier in the loop keep their
        // rows.
        const Json results = runner(*file, evidence_id, text_or_empty(item["media_type"]), settings);
        const std::string analyzed_at = timestamp_now();
        // Nothing has to be removed: the check above, under the same lock, found no stored
        // results.
        if (!store_forensic_run(settings.db_path, evidence_id, results, analyzed_at, EarlierRows::keep)) continue;
        entries.push_back(Json{{"id", evidence_id}, {"flags", all_flags(results).size()}});
    }

    Json reply = Json::object();
    // Skipped items count only as pending: of five pending, one without a file and one deleted
    // meanwhile leave 3 analyzed and 5 pending before.
    reply["analyzed"] = entries.size();
    reply["pending_before"] = pending.size();
    reply["results"] = std::move(entries);
    return reply;
}

// Rows of one analysis type come in the order of their ids, so repeated sets stay in a stable
// order. The score is read here but is not among the columns store_forensic_run writes.
Json stored_forensic_results(const std::filesystem::path& db_path, std::int64_t evidence_id) {
    Json rows = get_db(db_path, Access::read, [&](Db& db) {
        return query_rows(db,
                          "SELECT id, evidence_id, analysis_type, result_json, flags, score, analyzed_at "
                          "FROM forensic_results WHERE evidence_id = ? ORDER BY analysis_type, id",
                          evidence_id);
    });
    for (Json& row : rows) {
        row["result_json"] = decoded(row["result_json"]);
        row["flags"] = decoded(row["flags"]);
    }
    return rows;
}

}  // namespace quill
