// Forensic runs: which analyses run for which media type and in which order,
// the storing of a run's records (results, scene signature, audio
// fingerprint), the single run, the batch of pending items and the reading
// back of stored results. Knows nothing of HTTP. No database connection is
// open while analyses run; runs of one item are kept apart by RunLocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"
#include "forensics/run_locks.h"

namespace quill {

// The results map: analysis key to record, in run order. A video gets scene,
// watermark, encoding, screen_recording, lighting and audio; an image scene
// and lighting; any other media type nothing.
Json forensic_run_all(const std::filesystem::path& file_path, std::int64_t evidence_id, std::string_view media_type,
                      const Settings& settings);

// What produces a results map; forensic_run_all, or a stand-in in tests.
using ForensicRunner =
    std::function<Json(const std::filesystem::path&, std::int64_t, std::string_view, const Settings&)>;

// Whether storing a run first removes the item's earlier rows (a single run)
// or only adds (a batch).
enum class EarlierRows { replace, keep };

// Stores one run of one item in one unit of work, in results-map order: a
// forensic_results row per record, a scene_signatures row after the scene
// record when its histogram is non-empty, an audio_fingerprints row after
// the audio record when its fingerprint is non-empty. False, with nothing
// stored, when the item was deleted while its analyses ran.
bool store_forensic_run(const std::filesystem::path& db_path, std::int64_t evidence_id, const Json& results,
                        const std::string& analyzed_at, EarlierRows earlier);

enum class RunOutcome { done, no_such_item, no_stored_file };

struct ItemRun {
    RunOutcome outcome = RunOutcome::done;
    // When done: {"evidence_id", "results", "total_flags", "flags"}.
    Json reply;
};

// Runs and stores the analyses of one item, replacing its earlier rows.
// Nothing changes when the item or its stored file does not exist, or when
// the item is deleted before its records are stored.
ItemRun run_forensics(const Settings& settings, RunLocks& locks, std::int64_t evidence_id,
                      const ForensicRunner& runner = forensic_run_all);

// Runs every item without stored results, each stored in a unit of work of
// its own: {"analyzed", "pending_before", "results": [{"id", "flags"}]}.
// Items whose stored file is missing are skipped without a trace, and so is
// an item that another run stored results for, or that was deleted, while
// the batch went on.
Json run_forensic_batch(const Settings& settings, RunLocks& locks, const ForensicRunner& runner = forensic_run_all);

// The item's forensic_results rows ordered by analysis type, with result_json
// and flags decoded; an empty array when there are none.
Json stored_forensic_results(const std::filesystem::path& db_path, std::int64_t evidence_id);

}  // namespace quill
