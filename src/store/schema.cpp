#include "store/schema.h"

#include "store/db.h"
#include "store/timeline_terms.h"

namespace quill {

namespace {

constexpr const char* kCaseTables[] = {
    R"sql(CREATE TABLE IF NOT EXISTS suspects (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        aliases TEXT DEFAULT '',
        platform TEXT DEFAULT '',
        notes TEXT DEFAULT '',
        threat_level TEXT DEFAULT 'unknown',
        status TEXT DEFAULT 'active',
        created_at TEXT,
        updated_at TEXT))sql",
    R"sql(CREATE TABLE IF NOT EXISTS suspect_identifiers (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        suspect_id INTEGER NOT NULL REFERENCES suspects(id) ON DELETE CASCADE,
        id_type TEXT NOT NULL,
        id_value TEXT NOT NULL))sql",
    R"sql(CREATE TABLE IF NOT EXISTS evidence (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        file_path TEXT NOT NULL,
        file_name TEXT NOT NULL,
        file_size INTEGER DEFAULT 0,
        media_type TEXT DEFAULT '',
        mime_type TEXT DEFAULT '',
        width INTEGER DEFAULT 0,
        height INTEGER DEFAULT 0,
        duration REAL DEFAULT 0,
        fps REAL DEFAULT 0,
        codec TEXT DEFAULT '',
        bitrate INTEGER DEFAULT 0,
        frame_count INTEGER DEFAULT 0,
        audio_codec TEXT DEFAULT '',
        audio_channels INTEGER DEFAULT 0,
        audio_sample_rate INTEGER DEFAULT 0,
        md5 TEXT DEFAULT '',
        sha256 TEXT DEFAULT '',
        phash TEXT DEFAULT '',
        dhash TEXT DEFAULT '',
        whash TEXT DEFAULT '',
        ahash TEXT DEFAULT '',
        has_exif INTEGER DEFAULT 0,
        has_gps INTEGER DEFAULT 0,
        gps_lat REAL DEFAULT NULL,
        gps_lon REAL DEFAULT NULL,
        gps_alt REAL DEFAULT NULL,
        camera_make TEXT DEFAULT '',
        camera_model TEXT DEFAULT '',
        software TEXT DEFAULT '',
        original_date TEXT DEFAULT '',
        modify_date TEXT DEFAULT '',
        creation_date TEXT DEFAULT '',
        metadata_json TEXT DEFAULT '{}',
        stripping_detected INTEGER DEFAULT 0,
        stripping_indicators TEXT DEFAULT '[]',
        frames_extracted INTEGER DEFAULT 0,
        suspect_id INTEGER DEFAULT NULL REFERENCES suspects(id) ON DELETE SET NULL,
        tags TEXT DEFAULT '',
        notes TEXT DEFAULT '',
        added_at TEXT))sql",
    R"sql(CREATE TABLE IF NOT EXISTS extracted_frames (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        evidence_id INTEGER NOT NULL REFERENCES evidence(id) ON DELETE CASCADE,
        frame_number INTEGER DEFAULT 0,
        timestamp_sec REAL DEFAULT 0,
        file_path TEXT NOT NULL,
        phash TEXT DEFAULT ''))sql",
    R"sql(CREATE TABLE IF NOT EXISTS comparisons (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        evidence_id_a INTEGER NOT NULL REFERENCES evidence(id) ON DELETE CASCADE,
        evidence_id_b INTEGER NOT NULL REFERENCES evidence(id) ON DELETE CASCADE,
        hash_similarity REAL DEFAULT 0,
        same_camera INTEGER DEFAULT 0,
        same_location INTEGER DEFAULT 0,
        same_date INTEGER DEFAULT 0,
        notes TEXT DEFAULT '',
        created_at TEXT))sql",
    "CREATE INDEX IF NOT EXISTS idx_ev_suspect ON evidence(suspect_id)",
    "CREATE INDEX IF NOT EXISTS idx_ev_phash ON evidence(phash)",
    "CREATE INDEX IF NOT EXISTS idx_ev_sha256 ON evidence(sha256)",
    "CREATE INDEX IF NOT EXISTS idx_ev_gps ON evidence(has_gps)",
    "CREATE INDEX IF NOT EXISTS idx_ident_val ON suspect_identifiers(id_value)",
    "CREATE INDEX IF NOT EXISTS idx_frames_ev ON extracted_frames(evidence_id)",
    // Indexes of the case overviews, so that a list page and the dashboard
    // never read the wide evidence rows of a large case. The list's order
    // and every list filter, the search included, are answered from one index.
    // The searched texts come right after the order, where a search that
    // tests every row reaches them soonest. (It replaces an index of the same
    // columns with the texts last.)
    "DROP INDEX IF EXISTS idx_ev_added_at",
    "CREATE INDEX IF NOT EXISTS idx_ev_list_order ON evidence(added_at, id, file_name, tags, notes, media_type, "
    "has_gps, stripping_detected, suspect_id)",
    "CREATE INDEX IF NOT EXISTS idx_ev_media ON evidence(media_type, duration, file_size)",
    "CREATE INDEX IF NOT EXISTS idx_ev_stripped ON evidence(stripping_detected)",
    "CREATE INDEX IF NOT EXISTS idx_ev_camera ON evidence(camera_make||' '||camera_model, camera_make, camera_model) "
    "WHERE camera_make!=''",
    "CREATE INDEX IF NOT EXISTS idx_ev_codec ON evidence(codec) WHERE codec!=''",
    // A deletion looks for other rows naming the same stored file.
    "CREATE INDEX IF NOT EXISTS idx_ev_file_path ON evidence(file_path)",
    "CREATE INDEX IF NOT EXISTS idx_ev_gps_position ON evidence(has_gps, gps_lat, gps_lon)",  // the map's bins
    // The videos whose container may carry a position, so that the map's
    // video positions read only those rows (the terms are those of the query).
    "CREATE INDEX IF NOT EXISTS idx_ev_video_location ON evidence(id) "
    "WHERE media_type = 'video' AND instr(metadata_json, 'location') > 0",
    // The timeline's counts and spans read the dates alone.
    "CREATE INDEX IF NOT EXISTS idx_ev_dates ON evidence(original_date, creation_date, modify_date)",
    // The list's order, filters and searched texts keyed by id: the rows the
    // search index finds are tested and put in order without reading the wide
    // evidence rows. (It replaces an index of the same columns without the
    // texts.)
    "DROP INDEX IF EXISTS idx_ev_list_id",
    "CREATE INDEX IF NOT EXISTS idx_ev_list_texts ON evidence(id, added_at, media_type, has_gps, stripping_detected, "
    "suspect_id, file_name, tags, notes)",
    // The timeline's dated items with a period, in the order of a span's
    // items (day, the rest of the sort date, id), so that a span is read from
    // where it starts and only as far as its page. The expressions are the
    // span query's own, which is how the query engine finds the index.
    "CREATE INDEX IF NOT EXISTS idx_ev_timeline ON evidence(" QUILL_SPAN_ORDER_OF("") ") WHERE " QUILL_SPAN_ROWS_OF(""),
    // The dated items without a period, in the order they are listed in.
    "CREATE INDEX IF NOT EXISTS idx_ev_timeline_unrecognised ON evidence(" QUILL_UNRECOGNISED_ORDER_OF("")
    ") WHERE " QUILL_UNRECOGNISED_ROWS_OF(""),
};

// The list search's index: every three-character run of file_name, tags and
// notes (trigrams, folded case) with a copy of the texts, kept in step with
// the evidence rows by triggers. It only narrows the rows a search looks at;
// the search's own LIKE test decides.
constexpr const char* kSearchIndex[] = {
    "CREATE VIRTUAL TABLE IF NOT EXISTS evidence_text USING fts5(file_name, tags, notes, tokenize='trigram')",
    R"sql(CREATE TRIGGER IF NOT EXISTS evidence_text_insert AFTER INSERT ON evidence BEGIN
        DELETE FROM evidence_text WHERE rowid = new.id;
        INSERT INTO evidence_text (rowid, file_name, tags, notes) VALUES (new.id, new.file_name, new.tags, new.notes);
    END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS evidence_text_delete AFTER DELETE ON evidence BEGIN
        DELETE FROM evidence_text WHERE rowid = old.id;
    END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS evidence_text_update AFTER UPDATE OF id, file_name, tags, notes ON evidence BEGIN
        DELETE FROM evidence_text WHERE rowid = old.id;
        INSERT INTO evidence_text (rowid, file_name, tags, notes) VALUES (new.id, new.file_name, new.tags, new.notes);
    END)sql",
};

// The dashboard's and the timeline's counts, kept in step with the evidence
// rows by triggers so that a large case is never counted row by row: how many
// rows there are in all ('all'), with a position ('gps'), stripped
// ('stripped'), of each media type ('media'), of each camera ('camera'), each
// codec ('codec'), dated ('dated') and of each day of the timeline ('day'). Each
// kind counts exactly the rows its plain statement over the evidence table
// would, with the same terms. A camera whose name is NULL (a model of NULL)
// is kept under the number 0, which sorts before every text as NULL would.
// Beside the counts, the sum of the whole-number file sizes, in two parts
// that never outgrow 64 bits: the sums of size / 2^32 ('size_high') and of
// size % 2^32 ('size_low'), whose size = high * 2^32 + low holds for every
// whole number. And how many sizes are neither whole numbers nor NULL
// ('size_other'): while there are none, the parts give the sum SUM(file_size)
// gives, exactly, as long as it fits in 64 bits.
// Keys with no count left are removed.
//
// The list's totals under its filters are kept beside them: one count for
// each suspect, media type, and answer of the two flag filters (has_gps = 1,
// stripping_detected = 1). A NULL suspect or media type is kept as a value
// that no filter of the list can select ('' for the suspect, which the filter
// compares with a whole number; an empty blob for the media type, which it
// compares with a text), and a flag as the answer of its filter, 0 for NULL.
// So the filter's own conditions over the counts select the counts of exactly
// the rows they select over the evidence, and every group is one key.
//
// Every connection parses the triggers and the view when it opens, and every
// insert compiles its triggers, so the terms are written once and short: the
// view gives the kinds each row counts under (one row per kind, with its key
// and its step), and each trigger adds or takes away the rows of the view and
// the list's group for its evidence row: after an insert, before a delete,
// and before and after an update of a counted column, when the view still
// shows the old values and then shows the new.
#define QUILL_TALLY_KINDS \
    "'[\"all\",\"gps\",\"stripped\",\"media\",\"camera\",\"codec\",\"dated\",\"day\",\"size_high\",\"size_low\",\"size_other\"]'"

constexpr const char* kTallyView =
    "CREATE VIEW IF NOT EXISTS evidence_tallies AS SELECT evidence.id AS id, kinds.value AS kind, "
    "CASE kinds.value WHEN 'media' THEN media_type WHEN 'camera' THEN COALESCE(camera_make || ' ' || camera_model, 0) "
    "WHEN 'codec' THEN codec WHEN 'day' THEN " QUILL_DAY_KEY_OF(QUILL_SORT_DATE_OF("")) " ELSE '' END AS key, "
    "CASE kinds.value WHEN 'size_high' THEN file_size / 4294967296 WHEN 'size_low' THEN file_size % 4294967296 "
    "ELSE 1 END AS step "
    "FROM evidence, json_each(" QUILL_TALLY_KINDS ") AS kinds WHERE CASE kinds.value WHEN 'all' THEN 1 "
    "WHEN 'gps' THEN has_gps = 1 WHEN 'stripped' THEN stripping_detected = 1 WHEN 'media' THEN media_type IS NOT NULL "
    "WHEN 'camera' THEN camera_make != '' WHEN 'codec' THEN codec != '' WHEN 'dated' THEN " QUILL_DATED_ROWS_OF("")
    " WHEN 'day' THEN " QUILL_SPAN_ROWS_OF("") " WHEN 'size_other' THEN typeof(file_size) NOT IN ('integer', 'null') "
    "ELSE typeof(file_size) = 'integer' END";

#define QUILL_LIST_KEY_OF(ROW)                                                                      \
    "ifnull(" ROW ".suspect_id, ''), ifnull(" ROW ".media_type, x''), ifnull(" ROW ".has_gps = 1, 0), " \
    "ifnull(" ROW ".stripping_detected = 1, 0)"
#define QUILL_TALLY_STEP(ROW, SIGN)                                                                          \
    "INSERT INTO evidence_counts (kind, key, count) SELECT kind, key, " SIGN "step FROM evidence_tallies "  \
    "WHERE id = " ROW ".id ON CONFLICT DO UPDATE SET count = count + excluded.count; "                      \
    "INSERT INTO evidence_list_counts VALUES (" QUILL_LIST_KEY_OF(ROW) ", " SIGN "1) "                     \
    "ON CONFLICT DO UPDATE SET count = count + excluded.count; "
#define QUILL_TALLY_EMPTIED "DELETE FROM evidence_counts WHERE count = 0; DELETE FROM evidence_list_counts WHERE count = 0; "
#define QUILL_TALLY_COLUMNS                                                                                   \
    "has_gps, stripping_detected, media_type, camera_make, camera_model, codec, original_date, creation_date, " \
    "modify_date, file_size, suspect_id"

constexpr const char* kTallyTables[] = {
    // `key` has no declared type, so that a key keeps the type of its value.
    "CREATE TABLE IF NOT EXISTS evidence_counts (kind TEXT NOT NULL, key NOT NULL, count INTEGER NOT NULL, "
    "PRIMARY KEY (kind, key)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS evidence_list_counts (suspect_id INTEGER NOT NULL, media_type TEXT NOT NULL, "
    "has_gps INTEGER NOT NULL, stripping_detected INTEGER NOT NULL, count INTEGER NOT NULL, "
    "PRIMARY KEY (suspect_id, media_type, has_gps, stripping_detected)) WITHOUT ROWID",
};

constexpr const char* kTallyTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS evidence_counts_insert AFTER INSERT ON evidence BEGIN "
    QUILL_TALLY_STEP("new", "") "END",
    "CREATE TRIGGER IF NOT EXISTS evidence_counts_delete BEFORE DELETE ON evidence BEGIN "
    QUILL_TALLY_STEP("old", "-") QUILL_TALLY_EMPTIED "END",
    "CREATE TRIGGER IF NOT EXISTS evidence_counts_update BEFORE UPDATE OF " QUILL_TALLY_COLUMNS " ON evidence BEGIN "
    QUILL_TALLY_STEP("old", "-") "END",
    "CREATE TRIGGER IF NOT EXISTS evidence_counts_updated AFTER UPDATE OF " QUILL_TALLY_COLUMNS " ON evidence BEGIN "
    QUILL_TALLY_STEP("new", "") QUILL_TALLY_EMPTIED "END",
};

// Earlier forms are replaced at start-up: counting triggers with their own
// terms (one statement per kind, or one list of kinds) or without the list's
// group; a view of one query per kind; the list's totals kept with NULLs, in
// a table of their own triggers. The dashboard's counts stay. Those of the
// forms without the file sizes leave the sizes to be summed from the rows
// once, and the list's totals of an earlier form are counted from the rows
// again.
constexpr const char* kEarlierTallyTriggers =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('evidence_counts_insert', "
    "'evidence_counts_delete', 'evidence_counts_update', 'evidence_counts_updated') "
    "AND sql NOT LIKE '%evidence_list_counts%'";
constexpr const char* kTallyTriggersWithoutSizes =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('evidence_counts_insert', "
    "'evidence_counts_delete', 'evidence_counts_update') AND sql NOT LIKE '%evidence_tallies%' "
    "AND sql NOT LIKE '%''size_other''%'";
constexpr const char* kEarlierTallyView =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view' AND name = 'evidence_tallies' "
    "AND sql NOT LIKE '%json_each%'";
constexpr const char* kCurrentListTally =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'evidence_list_counts' "
    "AND sql LIKE '%WITHOUT ROWID%'";
constexpr const char* kDropEarlierTally[] = {
    "DROP TRIGGER IF EXISTS evidence_counts_insert",
    "DROP TRIGGER IF EXISTS evidence_counts_delete",
    "DROP TRIGGER IF EXISTS evidence_counts_update",
    "DROP TRIGGER IF EXISTS evidence_counts_updated",
};
constexpr const char* kDropEarlierListTally[] = {
    "DROP TRIGGER IF EXISTS evidence_list_counts_insert",
    "DROP TRIGGER IF EXISTS evidence_list_counts_delete",
    "DROP TRIGGER IF EXISTS evidence_list_counts_update",
    "DROP TABLE IF EXISTS evidence_list_counts",
};

// The file sizes' parts, from the rows.
constexpr const char* kSizeTallyFill[] = {
    "DELETE FROM evidence_counts WHERE kind IN ('size_high', 'size_low', 'size_other')",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'size_high', '', SUM(file_size / 4294967296) "
    "FROM evidence WHERE typeof(file_size) = 'integer' HAVING SUM(file_size / 4294967296) != 0",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'size_low', '', SUM(file_size % 4294967296) "
    "FROM evidence WHERE typeof(file_size) = 'integer' HAVING SUM(file_size % 4294967296) != 0",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'size_other', '', COUNT(*) FROM evidence "
    "WHERE typeof(file_size) NOT IN ('integer', 'null') HAVING COUNT(*) > 0",
};

// A case made before the tally gets it counted from its rows once.
constexpr const char* kTallyFill[] = {
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'all', '', COUNT(*) FROM evidence HAVING COUNT(*) > 0",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'gps', '', COUNT(*) FROM evidence WHERE has_gps = 1 "
    "HAVING COUNT(*) > 0",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'stripped', '', COUNT(*) FROM evidence "
    "WHERE stripping_detected = 1 HAVING COUNT(*) > 0",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'media', media_type, COUNT(*) FROM evidence "
    "WHERE media_type IS NOT NULL GROUP BY media_type",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'camera', COALESCE(camera_make || ' ' || camera_model, 0), "
    "COUNT(*) FROM evidence WHERE camera_make != '' GROUP BY 2",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'codec', codec, COUNT(*) FROM evidence WHERE codec != '' "
    "GROUP BY codec",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'dated', '', COUNT(*) FROM evidence WHERE "
    QUILL_DATED_ROWS_OF("") " HAVING COUNT(*) > 0",
    "INSERT INTO evidence_counts (kind, key, count) SELECT 'day', " QUILL_DAY_KEY_OF(QUILL_SORT_DATE_OF(""))
    " AS day, COUNT(*) FROM evidence WHERE " QUILL_DATED_ROWS_OF("") " AND " QUILL_HAS_PERIOD_OF(QUILL_SORT_DATE_OF(""))
    " GROUP BY day",
};

// A case made before the list's totals, or with those of an earlier form,
// gets them counted from its rows.
constexpr const char* kListTallyFill =
    "INSERT INTO evidence_list_counts SELECT " QUILL_LIST_KEY_OF("evidence") ", COUNT(*) FROM evidence "
    "GROUP BY 1, 2, 3, 4";

constexpr const char* kForensicTables[] = {
    R"sql(CREATE TABLE IF NOT EXISTS forensic_results (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        evidence_id INTEGER NOT NULL REFERENCES evidence(id) ON DELETE CASCADE,
        analysis_type TEXT NOT NULL,
        result_json TEXT DEFAULT '{}',
        flags TEXT DEFAULT '[]',
        score REAL DEFAULT 0,
        analyzed_at TEXT))sql",
    R"sql(CREATE TABLE IF NOT EXISTS audio_fingerprints (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        evidence_id INTEGER NOT NULL REFERENCES evidence(id) ON DELETE CASCADE,
        spectral_centroid TEXT DEFAULT '',
        mfcc_features TEXT DEFAULT '',
        duration REAL DEFAULT 0,
        sample_rate INTEGER DEFAULT 0,
        has_speech INTEGER DEFAULT 0,
        energy_profile TEXT DEFAULT '',
        fingerprint_hash TEXT DEFAULT ''))sql",
    R"sql(CREATE TABLE IF NOT EXISTS scene_signatures (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        evidence_id INTEGER NOT NULL REFERENCES evidence(id) ON DELETE CASCADE,
        color_histogram TEXT DEFAULT '',
        dominant_colors TEXT DEFAULT '',
        brightness_profile TEXT DEFAULT '',
        edge_density REAL DEFAULT 0,
        texture_hash TEXT DEFAULT ''))sql",
    "CREATE INDEX IF NOT EXISTS idx_forensic_ev ON forensic_results(evidence_id)",
    "CREATE INDEX IF NOT EXISTS idx_audio_ev ON audio_fingerprints(evidence_id)",
    "CREATE INDEX IF NOT EXISTS idx_scene_ev ON scene_signatures(evidence_id)",
};

template <std::size_t N>
void run_script(const std::filesystem::path& db_path, const char* const (&statements)[N]) {
    get_db(db_path, Access::write, [&](Db& db) {
        for (const char* statement : statements) db.exec(statement);
    });
}

}  // namespace

void init_db(const std::filesystem::path& db_path) {
    get_db(db_path, Access::write, [&](Db& db) {
        for (const char* statement : kCaseTables) db.exec(statement);
        // A database made before the search index gets it filled from its
        // rows once, in the same unit of work that creates it.
        const bool search_index_existed =
            query_integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'evidence_text'") > 0;
        for (const char* statement : kSearchIndex) db.exec(statement);
        if (!search_index_existed) {
            db.exec("INSERT INTO evidence_text (rowid, file_name, tags, notes) SELECT id, file_name, tags, notes "
                    "FROM evidence");
        }
        const bool tally_existed =
            query_integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'evidence_counts'") > 0;
        const bool list_tally_current = query_integer(db, kCurrentListTally) > 0;
        const bool without_sizes = query_integer(db, kTallyTriggersWithoutSizes) > 0;
        if (query_integer(db, kEarlierTallyTriggers) > 0) {
            for (const char* statement : kDropEarlierTally) db.exec(statement);
        }
        if (query_integer(db, kEarlierTallyView) > 0) db.exec("DROP VIEW evidence_tallies");
        if (!list_tally_current) {
            for (const char* statement : kDropEarlierListTally) db.exec(statement);
        }
        for (const char* statement : kTallyTables) db.exec(statement);
        db.exec(kTallyView);
        for (const char* statement : kTallyTriggers) db.exec(statement);
        if (!tally_existed) {
            for (const char* statement : kTallyFill) db.exec(statement);
        }
        if (!tally_existed || without_sizes) {
            for (const char* statement : kSizeTallyFill) db.exec(statement);
        }
        if (!list_tally_current) db.exec(kListTallyFill);
    });
}

void init_forensic_db(const std::filesystem::path& db_path) { run_script(db_path, kForensicTables); }

}  // namespace quill
