// The schema and the unit of work.
#include "store/db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/schema.h"
#include "store/timeline_terms.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::TempDir;

// Gives each test a database of its own in a temporary folder. The helpers run each call as a
// separate unit of work, so what count() reads back has been committed.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        init_db(path());
        init_forensic_db(path());
    }
    std::filesystem::path path() const { return folder_.path() / "quillhaven.db"; }

    std::int64_t add_evidence(std::optional<std::int64_t> suspect = std::nullopt) {
        // The row id is read inside the same unit of work because SQLite keeps the last insert id
        // per connection. An absent suspect is bound as NULL, which the reference check lets
        // through.
        return get_db(path(), Access::write, [&](Db& db) {
            execute(db, "INSERT INTO evidence (file_path,file_name,suspect_id) VALUES (?,?,?)", "a", "a", suspect);
            return db.getLastInsertRowid();
        });
    }
    std::int64_t count(const char* sql) {
        return get_db(path(), Access::read, [&](Db& db) { return query_integer(db, sql); });
    }

private:
    TempDir folder_;
};

TEST_F(Store, CreatesEveryTableInWalModeAndAgainChangesNothing) {
    const std::int64_t id = add_evidence();
    // The second run meets a database that already holds a row, and that row has to survive it.
    init_db(path());
    init_forensic_db(path());
    // sqlite_sequence is SQLite's own table for AUTOINCREMENT, and a full-text table brings shadow
    // tables that carry its name as a prefix. With those and the two count tables left out, a new
    // table in the schema changes this number.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name!='sqlite_sequence' "
                    "AND name NOT LIKE 'evidence_text%' AND name NOT IN ('evidence_counts', 'evidence_list_counts')"),
              8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN ('idx_ev_suspect', "
                    "'idx_ev_phash', 'idx_ev_sha256', 'idx_ev_gps', 'idx_ident_val', 'idx_frames_ev', "
                    "'idx_forensic_ev', 'idx_audio_ev', 'idx_scene_ev')"),
              9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence"), 1);
    get_db(path(), Access::read, [&](Db& db) {
        EXPECT_EQ(query_row(db, "PRAGMA journal_mode")["journal_mode"], "wal");
        // SQLite cannot change the page size once a database is in WAL mode, so this size has to
        // be set before the switch.
        EXPECT_EQ(query_integer(db, "PRAGMA page_size"), 16384);
        Json row = query_row(db, "SELECT * FROM evidence WHERE id=?", id);
        EXPECT_EQ(row.size(), 41u);
        EXPECT_TRUE(row["gps_lat"].is_null());
        EXPECT_TRUE(row["gps_alt"].is_null());
        EXPECT_EQ(row["metadata_json"], "{}");
        EXPECT_EQ(row["stripping_indicators"], "[]");
        EXPECT_EQ(row["duration"], 0);
        // Rows keep the column order of the table: with keys sorted by name, duration would come
        // before id.
        EXPECT_EQ(row.begin().key(), "id");
    });
}

// A database made before the search index gets it, filled from its rows,
// once; a start-up after that leaves it as the triggers keep it.
TEST_F(Store, TheSearchIndexIsAddedToAnOlderDatabaseAndFilledOnce) {
    const std::int64_t first = add_evidence();
    get_db(path(), Access::write, [&](Db& db) {
        execute(db, "UPDATE evidence SET tags = 'older', notes = NULL WHERE id = ?", first);
        // The triggers belong to evidence, so dropping evidence_text alone would leave them
        // behind, and the next insert would fail on the missing table.
        db.exec("DROP TRIGGER evidence_text_insert");
        db.exec("DROP TRIGGER evidence_text_update");
        db.exec("DROP TRIGGER evidence_text_delete");
        db.exec("DROP TABLE evidence_text");
        db.exec("DROP INDEX idx_ev_list_texts");
    });
    // Inserted with neither index nor triggers in place, so only the fill at start-up can bring it
    // in.
    add_evidence();
    init_db(path());
    init_db(path());
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_text"), 2);
    // The upper-case query finds the lower-case tag because matching folds case, and the NULL note
    // must come back as NULL, not as empty text.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_text WHERE evidence_text MATCH 'OLDER' AND notes IS NULL"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_ev_list_texts'"), 1);
    add_evidence();
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_text"), 3);
}

// A database made before the timeline's indexes gets them at start-up: one
// of the dated rows that have a period, one of those that have none.
TEST_F(Store, TheTimelineIndexesAreAddedToAnOlderDatabase) {
    get_db(path(), Access::write, [&](Db& db) {
        db.exec("DROP INDEX idx_ev_timeline");
        db.exec("DROP INDEX idx_ev_timeline_unrecognised");
    });
    const std::int64_t dated = add_evidence();
    const std::int64_t undated = add_evidence();
    get_db(path(), Access::write, [&](Db& db) {
        execute(db, "UPDATE evidence SET original_date = '2024:05:06 07:08:09' WHERE id = ?", dated);
        execute(db, "UPDATE evidence SET original_date = 'about noon' WHERE id = ?", undated);
    });
    init_db(path());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_ev_timeline'"), 1);
    // INDEXED BY makes SQLite refuse the statement if the index is missing or cannot serve these
    // conditions, so the query also proves that the two fit together. Of the two rows, only the
    // one with the readable date counts here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence INDEXED BY idx_ev_timeline WHERE " QUILL_SPAN_ROWS_OF("")), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence INDEXED BY idx_ev_timeline_unrecognised WHERE "
                    QUILL_UNRECOGNISED_ROWS_OF("")),
              1);
}

// A database made with the list's index of the earlier column order gets the
// new one in its place.
TEST_F(Store, TheListOrderIndexReplacesTheEarlierOne) {
    add_evidence();
    get_db(path(), Access::write, [&](Db& db) {
        db.exec("DROP INDEX idx_ev_list_order");
        db.exec("CREATE INDEX idx_ev_added_at ON evidence(added_at, id, media_type, has_gps, stripping_detected, "
                "suspect_id, file_name, tags, notes)");
    });
    init_db(path());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_ev_added_at'"), 0);
    // As INDEXED BY forbids any other plan, this shows that the new index exists and covers the
    // row that was there before it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence INDEXED BY idx_ev_list_order WHERE file_name IS NOT NULL"), 1);
}

TEST_F(Store, UnitOfWorkDiscardsEverythingWhenItsBlockFails) {
    EXPECT_THROW(get_db(path(), Access::write,
                        [&](Db& db) {
                            // The insert itself succeeds; the exception after it has to undo it
                            // and still reach the caller.
                            execute(db, "INSERT INTO suspects (name) VALUES (?)", "kept?");
                            throw std::runtime_error("failure inside the block");
                        }),
                 std::runtime_error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM suspects"), 0);
    // A later unit of work of the same caller is not affected.
    get_db(path(), Access::write, [&](Db& db) { execute(db, "INSERT INTO suspects (name) VALUES (?)", "kept"); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM suspects"), 1);
}

// A run's units of work commit one by one as get_db's do: each is seen by
// other connections when it ends, a failing one discards only itself, and
// when the run ends its log is folded back and emptied.
TEST_F(Store, ARunsUnitsOfWorkCommitOneByOne) {
    {
        // The inner scope ends the run, so that the log can be examined afterwards. The run's
        // units share run.db, while count() and add_evidence() go through get_db.
        UnitRun run(path());
        run_unit(run.db, Access::write, [](Db& db) { execute(db, "INSERT INTO evidence (file_path,file_name) VALUES ('a','a')"); });
        EXPECT_EQ(count("SELECT COUNT(*) FROM evidence"), 1);
        EXPECT_THROW(run_unit(run.db, Access::write,
                              [](Db& db) {
                                  execute(db, "INSERT INTO evidence (file_path,file_name) VALUES ('b','b')");
                                  // Suspect 99 does not exist, so this insert fails after the one
                                  // before it has succeeded. The unchanged count afterwards shows
                                  // that row b was discarded with it.
                                  execute(db, "INSERT INTO evidence (file_path,file_name,suspect_id) VALUES ('c','c',99)");
                              }),
                     SQLite::Exception);
        EXPECT_EQ(count("SELECT COUNT(*) FROM evidence"), 1);
        EXPECT_EQ(run_unit(run.db, Access::read, [](Db& db) { return query_integer(db, "SELECT COUNT(*) FROM evidence"); }),
                  1);
        add_evidence();  // another connection writes between the run's units of work
        run_unit(run.db, Access::write, [](Db& db) { execute(db, "INSERT INTO evidence (file_path,file_name) VALUES ('d','d')"); });
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence"), 3);
    const std::filesystem::path log = path().string() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);
}

TEST_F(Store, ReferencesAreCheckedAndDeletionsCascade) {
    // SQLite leaves foreign keys unenforced by default, so this also shows that the connections
    // get_db uses have them switched on.
    EXPECT_THROW(add_evidence(999), SQLite::Exception);
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence"), 0);

    get_db(path(), Access::write, [&](Db& db) {
        execute(db, "INSERT INTO suspects (id,name) VALUES (1,'s')");
        execute(db, "INSERT INTO suspect_identifiers (suspect_id,id_type,id_value) VALUES (1,'email','x@y')");
    });
    const std::int64_t first = add_evidence(1);
    const std::int64_t second = add_evidence();
    get_db(path(), Access::write, [&](Db& db) {
        execute(db, "INSERT INTO extracted_frames (evidence_id,file_path) VALUES (?,'f')", first);
        // The pair is stored in both directions, so the deletion has to cascade from either
        // column.
        execute(db, "INSERT INTO comparisons (evidence_id_a,evidence_id_b) VALUES (?,?)", first, second);
        execute(db, "INSERT INTO comparisons (evidence_id_a,evidence_id_b) VALUES (?,?)", second, first);
        execute(db, "INSERT INTO forensic_results (evidence_id,analysis_type) VALUES (?,'scene')", first);
        execute(db, "INSERT INTO audio_fingerprints (evidence_id) VALUES (?)", first);
        execute(db, "INSERT INTO scene_signatures (evidence_id) VALUES (?)", first);
    });
    get_db(path(), Access::write, [&](Db& db) { execute(db, "DELETE FROM evidence WHERE id=?", first); });
    for (const char* table : {"extracted_frames", "comparisons", "forensic_results", "audio_fingerprints",
                              "scene_signatures"}) {
        EXPECT_EQ(count((std::string("SELECT COUNT(*) FROM ") + table).c_str()), 0) << table;
    }

    const std::int64_t third = add_evidence(1);
    // A suspect's dependants are treated differently: the identifiers go with it, while the
    // evidence stays and has its suspect_id set to NULL.
    get_db(path(), Access::write, [&](Db& db) { execute(db, "DELETE FROM suspects WHERE id=1"); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM suspect_identifiers"), 0);
    get_db(path(), Access::read, [&](Db& db) {
        EXPECT_TRUE(query_row(db, "SELECT suspect_id FROM evidence WHERE id=?", third)["suspect_id"].is_null());
    });
}

TEST_F(Store, IdsAreNeverReused) {
    add_evidence();
    const std::int64_t last = add_evidence();
    // Deleting the newest row is the case that matters: without AUTOINCREMENT, SQLite would take
    // the largest remaining id plus one and hand out the deleted id again.
    get_db(path(), Access::write, [&](Db& db) { execute(db, "DELETE FROM evidence WHERE id=?", last); });
    EXPECT_GT(add_evidence(), last);
}

TEST_F(Store, AWriterWaitsForAnotherWritersLock) {
    std::promise<void> locked;
    std::thread holder([&] {
        get_db(path(), Access::write, [&](Db& db) {
            execute(db, "INSERT INTO suspects (name) VALUES ('first')");
            // Signalled only after the insert, when the write lock is held for certain. The sleep
            // then keeps the unit of work open while the main thread tries to write.
            locked.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
    });
    locked.get_future().wait();
    // Has to wait for the lock instead of failing at once as busy. A failure is recorded without
    // leaving the test, so holder is still joined; destroying a joinable thread would end the
    // program.
    EXPECT_NO_THROW(
        get_db(path(), Access::write, [&](Db& db) { execute(db, "INSERT INTO suspects (name) VALUES ('second')"); }));
    holder.join();
    EXPECT_EQ(count("SELECT COUNT(*) FROM suspects"), 2);
}

TEST_F(Store, ObjectsAndArraysCannotBeStoredInAColumn) {
    for (const Json& value : {Json::object(), Json::array()}) {
        EXPECT_THROW(get_db(path(), Access::write,
                            [&](Db& db) { execute(db, "INSERT INTO suspects (name) VALUES (?)", value); }),
                     std::invalid_argument);
    }
    // Scalars do go in, converted by the column's affinity: true is stored as 1 and comes back
    // from tags as text.
    get_db(path(), Access::write, [&](Db& db) {
        execute(db, "INSERT INTO evidence (file_path,file_name,width,tags) VALUES (?,?,?,?)", Json("p"), Json("n"),
                Json("640"), Json(true));
        Json row = query_row(db, "SELECT width,tags FROM evidence");
        EXPECT_EQ(row["width"], 640);  // text that reads as a number takes the column's affinity
        EXPECT_EQ(row["tags"], "1");
    });
}

// Whether a checkpoint that must empty the write-ahead log is kept from it by
// a reader; it does not wait.
bool reader_holds_log(const std::filesystem::path& db_path) {
    // A busy timeout of 0 makes the checkpoint report at once that it is blocked.
    Db checkpointer(db_path.string(), SQLite::OPEN_READWRITE, 0);
    SQLite::Statement checkpoint(checkpointer, "PRAGMA wal_checkpoint(TRUNCATE)");
    return checkpoint.executeStep() && checkpoint.getColumn(0).getInt() == 1;
}

TEST_F(Store, ACursorHoldsItsReadUnitOfWorkUntilItIsLetGo) {
    // An idle connection keeps the log between units of work, so that the
    // cursor reads from it.
    Db keeper = open_connection(path());
    for (int row = 0; row < 5; ++row) add_evidence();
    // The cursor owns the ReadUnit, so freeing the cursor ends the read. Its snapshot has to date
    // from construction, since the insert below comes before the first next().
    auto cursor = std::make_unique<RowCursor>(std::make_unique<ReadUnit>(path()), "SELECT id FROM evidence ORDER BY id");
    add_evidence();  // after the cursor began: not among its rows
    ASSERT_EQ(cursor->next(), (Json{{"id", 1}}));
    EXPECT_TRUE(reader_holds_log(path()));
    cursor.reset();  // let go mid-way, as when a client leaves
    EXPECT_FALSE(reader_holds_log(path()));

    // This read begins after the sixth insert, so with 4 bound to the placeholder it yields ids 5
    // and 6.
    NextElement rows = streamed_rows(path(), "SELECT id FROM evidence WHERE id > ? ORDER BY id", 4);
    std::vector<Json> read;
    while (std::optional<Json> row = rows()) read.push_back(*row);
    EXPECT_EQ(read, (std::vector<Json>{Json{{"id", 5}}, Json{{"id", 6}}}));
    rows = nullptr;
    EXPECT_FALSE(reader_holds_log(path()));
}

TEST_F(Store, ACursorOnAFailingStatementFailsWhenMade) {
    // Both errors surface in the call itself, before any row is asked for, so a caller can still
    // report them instead of breaking off a half-sent result.
    EXPECT_THROW(streamed_rows(path(), "SELECT * FROM no_such_table"), SQLite::Exception);
    EXPECT_THROW(streamed_rows(path() / "missing" / "quillhaven.db", "SELECT 1"), SQLite::Exception);
}

}  // namespace
}  // namespace quill
