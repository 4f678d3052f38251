#include "store/db.h"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

namespace quill {

namespace {

// A statement inside a unit of work keeps a journal of the pages it changes,
// so that it alone can be undone. With 16 KiB pages one evidence row (its
// indexes, the search index, the counts) already passes SQLite's default of
// 64 KiB held in memory, and every such insert would create and delete a
// temporary file. Statement journals stay in memory up to this size instead.
constexpr int kStatementJournalInMemory = 8 << 20;

// Library-wide settings, which SQLite takes only before its first connection;
// where it has started already (a caller opened one first) they are skipped.
void configure_sqlite() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
        // Nothing reads SQLite's memory statistics; keeping them takes a
        // process-wide lock around every allocation of every connection.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
}

}  // namespace

Db open_connection(const std::filesystem::path& db_path) {
    configure_sqlite();
    Db db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    // A new database gets 16 KiB pages: a connection starts with an empty
    // page cache, and a walk along an index of a large case reads a quarter as
    // many pages as with the 4 KiB default. An existing file keeps its size.
    db.exec("PRAGMA page_size=16384");
    db.exec("PRAGMA journal_mode=WAL");
    // SQLite keeps this per connection: without it no cascade and no reference check runs.
    db.exec("PRAGMA foreign_keys=ON");
    return db;
}

std::optional<Db> hold_write_ahead_log(const std::filesystem::path& db_path) {
    try {
        return open_connection(db_path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

UnitRun::UnitRun(const std::filesystem::path& db_path) : db(open_connection(db_path)) {
    db.exec("PRAGMA synchronous=NORMAL");
    // Folding the log back costs two flushes to disk; a run does it every
    // forty megabytes of log rather than every four.
    db.exec("PRAGMA wal_autocheckpoint=10000");
}

void fold_write_ahead_log(Db& db) noexcept {
    // TRUNCATE waits for the other connections' transactions to end (as long
    // as the busy timeout allows) so that every page is copied, then empties
    // the log.
    try {
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const std::exception&) {
        // The commits stay in the log, where the next checkpoint finds them.
    }
}

// With synchronous=NORMAL a checkpoint flushes the log before it copies pages
// back, so the run's commits reach the disk here.
UnitRun::~UnitRun() { fold_write_ahead_log(db); }

ReadUnit::ReadUnit(const std::filesystem::path& db_path)
    : db(open_connection(db_path)), transaction(db, SQLite::TransactionBehavior::DEFERRED) {}

std::optional<Json> RowCursor::next() {
    std::optional<Json> row = std::move(ahead_);
    if (row) read_ahead();
    return row;
}

void RowCursor::read_ahead() {
    ahead_.reset();
    if (statement_.executeStep()) ahead_ = row_object(statement_);
}

NextElement cursor_rows(std::unique_ptr<RowCursor> cursor) {
    std::shared_ptr<RowCursor> shared = std::move(cursor);
    return [shared] { return shared->next(); };
}

void bind_value(SQLite::Statement& statement, int index, std::nullopt_t) { statement.bind(index); }
void bind_value(SQLite::Statement& statement, int index, std::int64_t value) {
    statement.bind(index, static_cast<int64_t>(value));
}
void bind_value(SQLite::Statement& statement, int index, int value) { statement.bind(index, value); }
void bind_value(SQLite::Statement& statement, int index, double value) { statement.bind(index, value); }
void bind_value(SQLite::Statement& statement, int index, bool value) { statement.bind(index, value ? 1 : 0); }
void bind_value(SQLite::Statement& statement, int index, const std::string& value) { statement.bind(index, value); }
void bind_value(SQLite::Statement& statement, int index, const char* value) {
    statement.bind(index, std::string(value));
}

void bind_value(SQLite::Statement& statement, int index, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: statement.bind(index); return;
        case Json::value_t::boolean: statement.bind(index, value.get<bool>() ? 1 : 0); return;
        case Json::value_t::number_integer: statement.bind(index, static_cast<int64_t>(value.get<std::int64_t>())); return;
        case Json::value_t::number_unsigned: {
            auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(INT64_MAX)) statement.bind(index, static_cast<double>(number));
            else statement.bind(index, static_cast<int64_t>(number));
            return;
        }
        case Json::value_t::number_float: statement.bind(index, value.get<double>()); return;
        case Json::value_t::string: statement.bind(index, value.get_ref<const std::string&>()); return;
        default:
            throw std::invalid_argument("Error binding parameter " + std::to_string(index) +
                                        ": a JSON " + value.type_name() + " cannot be stored in a column.");
    }
}

Json column_value(const SQLite::Column& column) {
    switch (column.getType()) {
        case SQLITE_INTEGER: return column.getInt64();
        case SQLITE_FLOAT: return column.getDouble();
        case SQLITE_NULL: return nullptr;
        default: return column.getString();
    }
}

Json row_object(const SQLite::Statement& statement) {
    Json row = Json::object();
    const int count = statement.getColumnCount();
    for (int i = 0; i < count; ++i) row[statement.getColumnName(i)] = column_value(statement.getColumn(i));
    return row;
}

Json all_rows(SQLite::Statement& statement) {
    Json rows = Json::array();
    while (statement.executeStep()) rows.push_back(row_object(statement));
    return rows;
}

Json decode_json_column(const Json& stored, Json when_null) {
    if (stored.is_null()) return when_null;
    if (!stored.is_string()) return stored;
    Json decoded = Json::parse(stored.get_ref<const std::string&>(), nullptr, false);
    return decoded.is_discarded() ? stored : decoded;
}

}  // namespace quill
