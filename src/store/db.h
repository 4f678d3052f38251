// The unit of work: every database access of the program goes through
// get_db, which opens its own connection, runs the caller's block inside one
// transaction, commits when the block ends normally and discards everything
// when it throws. Connections never outlive their unit of work, with two
// exceptions that hold no transaction between units of work: one that holds
// the write-ahead log (hold_write_ahead_log: the service's, or a run's that is
// folded back when the run ends, FoldedLog) does no work, and the one of a
// long run of small units of work (UnitRun, run_unit) runs them one after
// another. A reply written while its rows are read holds
// a read unit of work in an object instead of a block (ReadUnit, RowCursor).
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_stream.h"

namespace quill {

using Db = SQLite::Database;

// A unit of work that only reads can run beside the writer; one that writes
// takes SQLite's write lock at its start (BEGIN IMMEDIATE) so that a read
// followed by a write never fails on a lock upgrade.
enum class Access { read, write };

// How long a unit of work waits for another one's write lock.
inline constexpr int kBusyTimeoutMs = 15000;

Db open_connection(const std::filesystem::path& db_path);

// SQLite moves the write-ahead log into the database file and deletes it
// whenever its last connection closes, which costs several flushes to disk
// per unit of work when units of work follow one another (the rows of a
// batch). While the connection returned here lives, that happens at most
// once, when it closes; it reads the database once to take hold of the log
// and then runs no statement and holds no transaction. None when the database
// cannot be opened; the units of work then report that themselves.
std::optional<Db> hold_write_ahead_log(const std::filesystem::path& db_path);

// Copies every page of the write-ahead log into the database file and empties
// the log, waiting (as long as the busy timeout allows) for the other
// connections' transactions to end, so that what was committed so far is in
// the database file itself. A failure leaves the commits in the log, where
// the next checkpoint finds them; it never throws.
void fold_write_ahead_log(Db& db) noexcept;

// A held log that is folded back into the database file when it is released
// (also through a failure): for a run of units of work whose rows should be
// in the file itself once the run ends, whether or not other connections
// keep the log open meanwhile.
struct FoldedLog {
    explicit FoldedLog(const std::filesystem::path& db_path) : db(hold_write_ahead_log(db_path)) {}
    ~FoldedLog() {
        if (db) fold_write_ahead_log(*db);
    }
    FoldedLog(const FoldedLog&) = delete;
    FoldedLog& operator=(const FoldedLog&) = delete;
    std::optional<Db> db;
};

// A unit of work on a connection that the caller keeps for a run of them
// (the items of an import): the same transaction, committed when the block
// ends normally and discarded when it throws, without opening a connection
// for each. The connection holds no transaction between units of work.
template <class Block>
auto run_unit(Db& db, Access access, Block&& block) {
    SQLite::Transaction transaction(
        db, access == Access::write ? SQLite::TransactionBehavior::IMMEDIATE : SQLite::TransactionBehavior::DEFERRED);
    if constexpr (std::is_void_v<decltype(block(db))>) {
        block(db);
        transaction.commit();
    } else {
        auto result = block(db);
        transaction.commit();
        return result;
    }
}

// A connection kept for a long run of small units of work (the items of an
// import), each of them run with run_unit. Its commits go to the write-ahead
// log without waiting for the disk each time; when the run ends, also through
// a failure, the log is flushed to disk once and folded back into the
// database, so that what the run committed is on disk before the request
// answers. Any other connection commits as usual meanwhile.
struct UnitRun {
    explicit UnitRun(const std::filesystem::path& db_path);
    ~UnitRun();
    UnitRun(const UnitRun&) = delete;
    UnitRun& operator=(const UnitRun&) = delete;
    Db db;
};

template <class Block>
auto get_db(const std::filesystem::path& db_path, Access access, Block&& block) {
    Db db = open_connection(db_path);
    return run_unit(db, access, std::forward<Block>(block));
}

// Binding: values only ever reach SQL through these.
void bind_value(SQLite::Statement& statement, int index, std::nullopt_t);
void bind_value(SQLite::Statement& statement, int index, std::int64_t value);
void bind_value(SQLite::Statement& statement, int index, int value);
void bind_value(SQLite::Statement& statement, int index, double value);
void bind_value(SQLite::Statement& statement, int index, bool value);
void bind_value(SQLite::Statement& statement, int index, const std::string& value);
void bind_value(SQLite::Statement& statement, int index, const char* value);
// A JSON scalar binds as itself (booleans as 0 and 1); an object or array
// cannot be stored in a column and throws.
void bind_value(SQLite::Statement& statement, int index, const Json& value);
template <class T>
void bind_value(SQLite::Statement& statement, int index, const std::optional<T>& value) {
    if (value) bind_value(statement, index, *value);
    else bind_value(statement, index, std::nullopt);
}

template <class... Values>
void bind_all(SQLite::Statement& statement, const Values&... values) {
    int index = 1;
    (bind_value(statement, index++, values), ...);
}

// Runs a statement that returns no rows, with its parameters.
template <class... Values>
int execute(Db& db, const char* sql, const Values&... values) {
    SQLite::Statement statement(db, sql);
    bind_all(statement, values...);
    return statement.exec();
}

// One column of the current row: INTEGER and REAL as numbers, TEXT and BLOB
// as strings, NULL as null.
Json column_value(const SQLite::Column& column);

// The current row as an object keyed by result column, in column order:
// INTEGER and REAL as numbers, TEXT as strings, NULL as null.
Json row_object(const SQLite::Statement& statement);

// Every remaining row of the statement as row objects.
Json all_rows(SQLite::Statement& statement);

template <class... Values>
Json query_rows(Db& db, const char* sql, const Values&... values) {
    SQLite::Statement statement(db, sql);
    bind_all(statement, values...);
    return all_rows(statement);
}

// A column that holds JSON text, decoded: NULL gives `when_null`, a value that
// is not text is handed on as it is, and text that is not JSON (only an
// import can store it) is handed on as the stored text.
Json decode_json_column(const Json& stored, Json when_null);

// The first row as a row object, or null when there is none.
template <class... Values>
Json query_row(Db& db, const char* sql, const Values&... values) {
    SQLite::Statement statement(db, sql);
    bind_all(statement, values...);
    if (!statement.executeStep()) return nullptr;
    return row_object(statement);
}

// A read unit of work that an object owns instead of a block, for a reply
// that is written while its rows are read, after its handler has returned:
// its own connection and a read transaction (the rows all come from one
// state of the database). Ending it, when the reply is done or its client
// has gone, ends the transaction, which wrote nothing, and closes the
// connection.
struct ReadUnit {
    explicit ReadUnit(const std::filesystem::path& db_path);
    Db db;
    SQLite::Transaction transaction;
};

// The rows of one statement of a read unit of work, as row objects. The first
// row is read when the cursor is made, so that a database or a statement that
// fails does so before a reply has begun.
class RowCursor {
public:
    template <class... Values>
    RowCursor(std::unique_ptr<ReadUnit> unit, const std::string& sql, const Values&... values)
        : unit_(std::move(unit)), statement_(unit_->db, sql) {
        bind_all(statement_, values...);
        read_ahead();
    }

    // The next row, or none after the last.
    std::optional<Json> next();

private:
    void read_ahead();
    std::unique_ptr<ReadUnit> unit_;
    SQLite::Statement statement_;
    std::optional<Json> ahead_;
};

// A cursor's rows as the elements of a streamed array; the cursor, and with
// it the read unit of work, lives as long as the element source.
NextElement cursor_rows(std::unique_ptr<RowCursor> cursor);

// Every row of one statement, read in a read unit of work of its own, as the
// elements of a streamed array.
template <class... Values>
NextElement streamed_rows(const std::filesystem::path& db_path, const std::string& sql, const Values&... values) {
    return cursor_rows(std::make_unique<RowCursor>(std::make_unique<ReadUnit>(db_path), sql, values...));
}

template <class... Values>
std::int64_t query_integer(Db& db, const char* sql, const Values&... values) {
    SQLite::Statement statement(db, sql);
    bind_all(statement, values...);
    if (!statement.executeStep()) return 0;
    return statement.getColumn(0).getInt64();
}

}  // namespace quill
