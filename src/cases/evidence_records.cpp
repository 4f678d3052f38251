#include "cases/evidence_records.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/layout.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

std::int64_t whole_number_argument(const std::optional<std::string>& text, std::string_view name,
                                   std::int64_t fallback) {
    if (!text) return fallback;
    bool out_of_range = false;
    const std::optional<std::int64_t> number = parse_whole_number(*text, &out_of_range);
    if (out_of_range) {
        throw ArgumentOutOfRange("The argument " + std::string(name) + " \"" + *text +
                                 "\" is too large for a whole number.");
    }
    if (!number) {
        throw std::invalid_argument("The argument " + std::string(name) + " \"" + *text + "\" is not a whole number.");
    }
    return *number;
}

// (page - 1) * per_page, held at the ends of the 64-bit range: an offset far
// past the last row and one far below zero mean the same to SQLite.
std::int64_t page_offset(std::int64_t page, std::int64_t per_page) {
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(page - 1, per_page, &offset)) {
        const bool negative = (page - 1 < 0) != (per_page < 0);
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return offset;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The list's WHERE clause, composed of fixed fragments, and its values; the
// search pattern apart, since it may be answered through the search index.
struct Filter {
    std::string where;
    std::vector<Json> values;
    std::optional<std::string> pattern;

    void add(const char* condition) {
        where += where.empty() ? " WHERE " : " AND ";
        where += condition;
    }
};

Filter evidence_filter(const EvidenceListArguments& arguments) {
    Filter filter;
    if (present(arguments.suspect_id)) {
        filter.add("suspect_id = ?");
        filter.values.emplace_back(whole_number_argument(arguments.suspect_id, "suspect_id", 0));
    }
    if (present(arguments.media_type)) {
        filter.add("media_type = ?");
        filter.values.emplace_back(*arguments.media_type);
    }
    if (arguments.has_gps == "1") filter.add("has_gps = 1");
    if (arguments.stripped == "1") filter.add("stripping_detected = 1");
    // The search text is a LIKE pattern as given: "%" and "_" keep their meaning.
    if (present(arguments.q)) filter.pattern = "%" + *arguments.q + "%";
    return filter;
}

bool valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || lead == 0 || at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        }
        at += length;
    }
    return true;
}

// A pattern's literal text between its wildcards: each run, its length in
// characters, and the wildcard that ends it ('\0' for the pattern's end).
struct LiteralRun {
    std::string text;
    std::size_t characters = 0;
    char ended_by = '\0';
};

std::vector<LiteralRun> literal_runs(std::string_view pattern) {
    std::vector<LiteralRun> runs(1);
    for (char c : pattern) {
        if (c == '%' || c == '_') {
            runs.back().ended_by = c;
            runs.emplace_back();
            continue;
        }
        runs.back().text += c;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++runs.back().characters;
    }
    return runs;
}

// The text as one phrase of the search index's query language.
std::string phrase(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

// Every run of three characters or more, each as a phrase, all of them
// required; the runs at `skipped` and the one after it are left out.
std::string required_runs(const std::vector<LiteralRun>& runs, std::optional<std::size_t> skipped = std::nullopt) {
    std::string query;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (skipped && (i == *skipped || i == *skipped + 1)) continue;
        if (runs[i].characters < 3) continue;
        if (!query.empty()) query += " AND ";
        query += phrase(runs[i].text);
    }
    return query;
}

bool ascii(char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; }

}  // namespace

std::optional<std::string> search_index_query(std::string_view pattern) {
    // The index folds case over all of Unicode, LIKE over ASCII only, so every
    // row LIKE the pattern is among the rows the index finds: each literal
    // run between wildcards appears in one of the texts. Runs of fewer than
    // three characters have no trigram; text that is not plain UTF-8 (or
    // holds a NUL, where the pattern ends for LIKE) is left to the scan.
    if (!valid_utf8(pattern)) return std::nullopt;
    std::string query = required_runs(literal_runs(pattern));
    if (query.empty()) return std::nullopt;
    return query;
}

std::optional<std::string> spelled_out_index_query(std::string_view pattern,
                                                   const CharactersAfter& characters_after) {
    // A text LIKE "ab_c" holds "ab", one character x and "c", so the index
    // holds the trigram "abx" (folded) and the text holds the phrase "abxc".
    // Asking the index which characters follow "ab" therefore lists every x
    // that a matching text can have, and the phrases "abxc" for them, one of
    // which is required, find every such text.
    if (!valid_utf8(pattern)) return std::nullopt;
    const std::vector<LiteralRun> runs = literal_runs(pattern);
    // Each "_" tried costs look-ups in the index; a long pattern gets a few.
    int tries_left = 4;
    for (std::size_t i = 0; i + 1 < runs.size() && tries_left > 0; ++i) {
        const LiteralRun& before = runs[i];
        const LiteralRun& after = runs[i + 1];
        if (before.ended_by != '_' || before.characters < 2 || after.characters < 1) continue;
        const std::string_view last_two = std::string_view(before.text).substr(before.text.size() - 2);
        // The index folds ASCII letters as LIKE does; other characters are left alone.
        if (!ascii(last_two[0]) || !ascii(last_two[1])) continue;
        std::string prefix;
        for (char c : last_two) prefix += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        --tries_left;
        const std::optional<std::vector<std::string>> characters = characters_after(prefix);
        if (!characters || characters->empty()) continue;
        std::string alternatives;
        for (const std::string& character : *characters) {
            alternatives += alternatives.empty() ? "(" : " OR ";
            alternatives += phrase(before.text + character + after.text);
        }
        alternatives += ")";
        const std::string others = required_runs(runs, i);
        return others.empty() ? alternatives : others + " AND " + alternatives;
    }
    return std::nullopt;
}

namespace {

// Whether one of the texts (values 1 to 3: file_name, tags, notes) is LIKE
// the pattern, empty tags and notes aside. NULL texts match nothing. (The
// pattern comes from a request line, which the server caps at 8 KiB.)
bool any_text_like(const char* pattern, sqlite3_value** values) {
    for (int i = 1; i <= 3; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        if (text == nullptr || (i > 1 && *text == '\0')) continue;
        if (sqlite3_strlike(pattern, text, 0) == 0) return true;
    }
    return false;
}

// text_matches(pattern, file_name, tags, notes): whether one of the texts is
// LIKE the pattern; NULL when the pattern is.
void text_matches(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (pattern == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int(context, any_text_like(pattern, values) ? 1 : 0);
}

// The page a walk of every row picks while it counts the matches.
struct PagePick {
    std::int64_t first = 0;  // the page's first place among the matches
    std::int64_t end = 0;    // one past its last
    std::int64_t matched = 0;
};

// picked_match(pattern, file_name, tags, notes): 0 when no text is LIKE the
// pattern, as text_matches; otherwise the match is counted in its walk's
// PagePick and the answer is 2 when its place falls on the page, 1 when not.
void picked_match(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (pattern == nullptr || !any_text_like(pattern, values)) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto* pick = static_cast<PagePick*>(sqlite3_user_data(context));
    const std::int64_t place = pick->matched++;
    sqlite3_result_int(context, place >= pick->first && place < pick->end ? 2 : 1);
}

// Past this many candidates (a run as common as ".jpg") one look-up per
// candidate costs more than testing every row along the list index.
constexpr std::int64_t kMostIndexCandidates = 40000;

bool too_many_candidates(Db& db, const std::string& index_query) {
    SQLite::Statement count(db,
                            "SELECT COUNT(*) FROM (SELECT rowid FROM evidence_text WHERE evidence_text MATCH ? LIMIT ?)");
    bind_all(count, index_query, kMostIndexCandidates + 1);
    return count.executeStep() && count.getColumn(0).getInt64() > kMostIndexCandidates;
}

// The ids of the matching rows, newest first. Ties of added_at (one import
// shares one) go newest id first, so that pages never overlap. A pattern with
// a literal run of three characters or more takes its candidates from the
// search index, puts them through the same test as the scan, and orders them
// through the list index keyed by id; any other pattern walks the list index.
// Empty tags and notes are not matched against the pattern: the only patterns
// that match the empty text (made of "%" alone) match every file_name too,
// which is never NULL, so the answer stays the same.
std::vector<std::int64_t> matching_ids(Db& db, const Filter& filter, const std::optional<std::string>& index_query) {
    sqlite3_create_function_v2(db.getHandle(), "text_matches", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               text_matches, nullptr, nullptr, nullptr);
    std::string sql;
    std::vector<Json> values;
    if (index_query) {
        sql = "SELECT evidence.id FROM evidence_text JOIN evidence INDEXED BY idx_ev_list_texts "
              "ON evidence.id = evidence_text.rowid WHERE evidence_text MATCH ? "
              "AND text_matches(?, evidence.file_name, evidence.tags, evidence.notes)";
        values = {*index_query, *filter.pattern};
        // The filter's own conditions name columns that only evidence has.
        if (!filter.where.empty()) sql += " AND " + filter.where.substr(std::string_view(" WHERE ").size());
        sql += " ORDER BY evidence.added_at DESC, evidence.id DESC";
    } else {
        std::string where = filter.where;
        if (filter.pattern) {
            where += where.empty() ? " WHERE " : " AND ";
            // Reads as file_name LIKE p OR (tags != '' AND tags LIKE p) OR (notes != '' AND notes LIKE p),
            // at one step of the query engine per row instead of eight.
            where += "text_matches(?, file_name, tags, notes)";
        }
        sql = "SELECT id FROM evidence INDEXED BY idx_ev_list_order" + where + " ORDER BY added_at DESC, id DESC";
    }
    for (const Json& value : filter.values) values.push_back(value);
    if (filter.pattern && !index_query) values.push_back(*filter.pattern);
    SQLite::Statement statement(db, sql);
    int index = 1;
    for (const Json& value : values) bind_value(statement, index++, value);
    std::vector<std::int64_t> ids;
    while (statement.executeStep()) ids.push_back(statement.getColumn(0).getInt64());
    return ids;
}

// Past this many characters after a prefix, a "_" is not spelled out: the
// phrases would cost more to look up than they narrow.
constexpr std::size_t kMostSpelledCharacters = 16;

// The first text past every text that begins with this one: its last byte
// plus one (no byte of UTF-8 is 0xFF).
std::string just_past(std::string text) {
    text.back() = static_cast<char>(static_cast<unsigned char>(text.back()) + 1);
    return text;
}

// The characters that follow the prefix in the search index's trigrams, read
// one trigram at a time from the index's list of terms: each look-up skips
// past every occurrence of the trigram before it.
std::optional<std::vector<std::string>> indexed_characters_after(Db& db, std::string_view prefix) {
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.evidence_text_terms "
            "USING fts5vocab(main, evidence_text, 'instance')");
    SQLite::Statement next(db, "SELECT term FROM temp.evidence_text_terms WHERE term >= ? AND term < ? LIMIT 1");
    const std::string end = just_past(std::string(prefix));
    std::string from(prefix);
    std::vector<std::string> characters;
    while (true) {
        bind_all(next, from, end);
        if (!next.executeStep()) return characters;
        const std::string term = next.getColumn(0).getString();
        next.reset();
        if (term.size() > prefix.size()) characters.push_back(term.substr(prefix.size()));
        if (characters.size() > kMostSpelledCharacters) return std::nullopt;
        from = just_past(term);
    }
}

// The search index's query for the pattern, when it narrows the rows enough
// to be worth its look-ups. When the literal runs alone do not (too short or
// too common, as in "IMG_42"), a "_" spelled out through the index's own
// trigrams may.
std::optional<std::string> useful_index_query(Db& db, const Filter& filter) {
    if (!filter.pattern) return std::nullopt;
    std::optional<std::string> index_query = search_index_query(*filter.pattern);
    if (index_query && !too_many_candidates(db, *index_query)) return index_query;
    index_query = spelled_out_index_query(
        *filter.pattern, [&db](std::string_view prefix) { return indexed_characters_after(db, prefix); });
    if (index_query && !too_many_candidates(db, *index_query)) return index_query;
    return std::nullopt;
}

struct WalkedPage {
    std::int64_t total = 0;
    std::vector<std::int64_t> ids;
};

// Registers picked_match on the connection for one walk, and removes it again
// (after the walk's statement is gone) so that nothing outlives the pick.
struct PickedMatchFunction {
    PickedMatchFunction(Db& connection, PagePick& pick) : db(connection) {
        sqlite3_create_function_v2(db.getHandle(), "picked_match", 4, SQLITE_UTF8, &pick, picked_match, nullptr,
                                   nullptr, nullptr);
    }
    ~PickedMatchFunction() {
        sqlite3_create_function_v2(db.getHandle(), "picked_match", 4, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
    }
    PickedMatchFunction(const PickedMatchFunction&) = delete;
    PickedMatchFunction& operator=(const PickedMatchFunction&) = delete;
    Db& db;
};

// One page of a search that the search index cannot narrow, and the count of
// its matches, from a single walk of the list index newest first: every row
// is tested as the walk passes it, each match is counted, and only the page's
// rows leave the query engine. The count and the places hold because the
// rows are tested in the list's order: the list index is named, and it gives
// that order, so the engine never sorts after testing.
WalkedPage walked_page(Db& db, const Filter& filter, std::int64_t limit, std::int64_t offset) {
    PagePick pick;
    pick.first = std::max<std::int64_t>(offset, 0);
    pick.end = pick.first > std::numeric_limits<std::int64_t>::max() - limit ? std::numeric_limits<std::int64_t>::max()
                                                                             : pick.first + limit;
    std::string test = "picked_match(?, file_name, tags, notes)";
    // The filter's conditions come first, so that only the rows they keep are counted.
    if (!filter.where.empty()) {
        test = "CASE WHEN " + filter.where.substr(std::string_view(" WHERE ").size()) + " THEN " + test + " ELSE 0 END";
    }
    const std::string sql =
        "SELECT id FROM evidence INDEXED BY idx_ev_list_order WHERE " + test + " = 2 ORDER BY added_at DESC, id DESC";
    PickedMatchFunction function(db, pick);
    WalkedPage page;
    SQLite::Statement statement(db, sql);
    int index = 1;
    for (const Json& value : filter.values) bind_value(statement, index++, value);
    bind_value(statement, index, *filter.pattern);
    while (statement.executeStep()) page.ids.push_back(statement.getColumn(0).getInt64());
    page.total = pick.matched;
    return page;
}

// SQLite's LIMIT and OFFSET over a list: a negative limit takes everything, a
// negative offset skips nothing.
std::span<const std::int64_t> page_of(const std::vector<std::int64_t>& ids, std::int64_t limit, std::int64_t offset) {
    const std::size_t skipped = offset <= 0 ? 0 : std::min<std::uint64_t>(offset, ids.size());
    const std::size_t left = ids.size() - skipped;
    const std::size_t taken = limit < 0 ? left : std::min<std::uint64_t>(limit, left);
    return std::span(ids).subspan(skipped, taken);
}

// Pages up to this many rows are read whole before the reply begins; a larger
// one (a negative per_page asks for every row) is read while it is written.
constexpr std::int64_t kMostRowsReadAhead = 1000;

bool read_ahead(std::int64_t limit) { return limit >= 0 && limit <= kMostRowsReadAhead; }

// How many rows the filter's own conditions (the search apart) select, from
// the counts the triggers keep per suspect, media type and flag answers.
std::int64_t counted_total(Db& db, const Filter& filter) {
    SQLite::Statement statement(db, "SELECT COALESCE(SUM(count), 0) FROM evidence_list_counts" + filter.where);
    int index = 1;
    for (const Json& value : filter.values) bind_value(statement, index++, value);
    statement.executeStep();
    return statement.getColumn(0).getInt64();
}

// The ids of one page of the rows the filter's own conditions select, newest
// first, read along the list index, which holds every filtered column. A page
// in the older half is read from the oldest end and turned round, so that no
// page walks more than half the index; the order (added_at, then id) is
// total, so both ways give the same rows.
std::vector<std::int64_t> listed_page(Db& db, const Filter& filter, std::int64_t total, std::int64_t limit,
                                      std::int64_t offset) {
    const std::string rows = "SELECT id FROM evidence INDEXED BY idx_ev_list_order" + filter.where;
    const bool from_newest = offset <= total / 2;
    const std::int64_t left = offset >= total ? 0 : total - std::max<std::int64_t>(offset, 0);
    const std::int64_t taken = std::min(limit, left);
    std::vector<std::int64_t> ids;
    if (taken <= 0) return ids;
    SQLite::Statement statement(db, rows + (from_newest ? " ORDER BY added_at DESC, id DESC LIMIT ? OFFSET ?"
                                                        : " ORDER BY added_at, id LIMIT ? OFFSET ?"));
    int index = 1;
    for (const Json& value : filter.values) bind_value(statement, index++, value);
    bind_value(statement, index++, taken);
    bind_value(statement, index, from_newest ? offset : left - taken);
    while (statement.executeStep()) ids.push_back(statement.getColumn(0).getInt64());
    if (!from_newest) std::reverse(ids.begin(), ids.end());
    return ids;
}

// The rows of the given ids in their order, read one at a time in the read
// unit of work that found them; an id whose row is gone is passed over.
struct RowsById {
    RowsById(std::unique_ptr<ReadUnit> read_unit, std::vector<std::int64_t> row_ids)
        : unit(std::move(read_unit)), ids(std::move(row_ids)), row(unit->db, "SELECT * FROM evidence WHERE id = ?") {}

    std::optional<Json> next() {
        while (at < ids.size()) {
            bind_value(row, 1, ids[at++]);
            std::optional<Json> found;
            if (row.executeStep()) found = row_object(row);
            row.reset();
            if (found) return found;
        }
        return std::nullopt;
    }

    std::unique_ptr<ReadUnit> unit;
    std::vector<std::int64_t> ids;
    std::size_t at = 0;
    SQLite::Statement row;
};

// Whether another evidence row names the same stored file; an import may
// bring rows whose stored name equals a local one.
bool upload_shared(Db& db, const Settings& settings, std::int64_t evidence_id,
                   const std::filesystem::path& upload) {
    const std::string file_name = upload.filename().string();
    SQLite::Statement statement(db, "SELECT file_path FROM evidence WHERE id != ? AND instr(file_path, ?) > 0");
    bind_all(statement, evidence_id, file_name);
    const std::filesystem::path wanted = upload.lexically_normal();
    while (statement.executeStep()) {
        SQLite::Column column = statement.getColumn(0);
        if (!column.isText()) continue;
        const auto other = resolve_stored_name(settings, column.getString());
        if (other && other->lexically_normal() == wanted) return true;
    }
    return false;
}

// Stored names are checked on their text; a folder inside the upload folder
// that is really a link to elsewhere must not lead a removal out of it.
bool inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code error;
    const auto real_folder = std::filesystem::canonical(folder, error);
    if (error) return false;
    const auto real_parent = std::filesystem::canonical(path.parent_path(), error);
    if (error) return false;
    auto [folder_end, unused] =
        std::mismatch(real_folder.begin(), real_folder.end(), real_parent.begin(), real_parent.end());
    return folder_end == real_folder.end();
}

bool exists_at(const std::filesystem::path& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

}  // namespace

JsonArrayStream list_evidence(const std::filesystem::path& db_path, const EvidenceListArguments& arguments) {
    const std::int64_t page = whole_number_argument(arguments.page, "page", 1);
    const std::int64_t per_page = whole_number_argument(arguments.per_page, "per_page", 50);
    const Filter filter = evidence_filter(arguments);
    const std::int64_t offset = page_offset(page, per_page);

    auto unit = std::make_unique<ReadUnit>(db_path);
    // A page of up to a thousand rows is read whole before the reply begins.
    auto held_rows = [](std::unique_ptr<ReadUnit> read_unit, std::vector<std::int64_t> ids) {
        RowsById rows(std::move(read_unit), std::move(ids));
        Json held = Json::array();
        while (std::optional<Json> row = rows.next()) held.push_back(std::move(*row));
        return held_elements(std::move(held));
    };
    NextElement items;
    std::int64_t total = 0;
    const std::optional<std::string> index_query = useful_index_query(unit->db, filter);

    if (!filter.pattern && read_ahead(per_page)) {
        // The total comes from the kept counts, and only the page is walked.
        total = counted_total(unit->db, filter);
        std::vector<std::int64_t> chosen = listed_page(unit->db, filter, total, per_page, offset);
        items = held_rows(std::move(unit), std::move(chosen));
    } else if (filter.where.empty() && !filter.pattern) {
        // Every row or a large page of them, newest first, read while it is written.
        total = counted_total(unit->db, filter);
        items = cursor_rows(std::make_unique<RowCursor>(
            std::move(unit), "SELECT * FROM evidence ORDER BY added_at DESC, id DESC LIMIT ? OFFSET ?", per_page,
            offset));
    } else if (filter.pattern && !index_query && read_ahead(per_page)) {
        WalkedPage walked = walked_page(unit->db, filter, per_page, offset);
        total = walked.total;
        items = held_rows(std::move(unit), std::move(walked.ids));
    } else {
        // One walk of the list index (or of the search index's candidates)
        // gives both the count and the page; only the page's rows are read.
        const std::vector<std::int64_t> matching = matching_ids(unit->db, filter, index_query);
        total = static_cast<std::int64_t>(matching.size());
        const std::span<const std::int64_t> page_ids = page_of(matching, per_page, offset);
        std::vector<std::int64_t> chosen(page_ids.begin(), page_ids.end());
        if (read_ahead(per_page)) {
            items = held_rows(std::move(unit), std::move(chosen));
        } else {
            auto rows = std::make_shared<RowsById>(std::move(unit), std::move(chosen));
            items = [rows] { return rows->next(); };
        }
    }
    return streamed_member(Json{{"items", Json::array()}, {"total", total}, {"page", page}, {"per_page", per_page}},
                           "items", std::move(items));
}

std::optional<Json> evidence_detail(const std::filesystem::path& db_path, std::int64_t evidence_id) {
    return get_db(db_path, Access::read, [&](Db& db) -> std::optional<Json> {
        Json row = query_row(db, "SELECT * FROM evidence WHERE id = ?", evidence_id);
        if (row.is_null()) return std::nullopt;
        row["metadata_json"] = decode_json_column(row["metadata_json"], Json::object());
        row["stripping_indicators"] = decode_json_column(row["stripping_indicators"], Json::array());
        row["frames"] = query_rows(db,
                                   "SELECT id, evidence_id, frame_number, timestamp_sec, file_path, phash "
                                   "FROM extracted_frames WHERE evidence_id = ? ORDER BY frame_number, id",
                                   evidence_id);
        return row;
    });
}

void update_evidence(const std::filesystem::path& db_path, std::int64_t evidence_id, const Json& changes) {
    static constexpr std::array<std::pair<const char*, const char*>, 3> kChangeable{{
        {"suspect_id", "suspect_id = ?"},
        {"tags", "tags = ?"},
        {"notes", "notes = ?"},
    }};
    std::string assignments;
    std::vector<const Json*> values;
    for (const auto& [member, assignment] : kChangeable) {
        auto found = changes.find(member);
        if (found == changes.end()) continue;
        if (!assignments.empty()) assignments += ", ";
        assignments += assignment;
        values.push_back(&*found);
    }
    if (values.empty()) return;

    get_db(db_path, Access::write, [&](Db& db) {
        SQLite::Statement statement(db, "UPDATE evidence SET " + assignments + " WHERE id = ?");
        int index = 1;
        for (const Json* value : values) bind_value(statement, index++, *value);
        bind_value(statement, index, evidence_id);
        statement.exec();
    });
}

void delete_evidence(const Settings& settings, std::int64_t evidence_id) {
    namespace fs = std::filesystem;
    get_db(settings.db_path, Access::write, [&](Db& db) {
        SQLite::Statement read(db, "SELECT file_path FROM evidence WHERE id = ?");
        bind_all(read, evidence_id);
        if (!read.executeStep()) return;
        const SQLite::Column stored = read.getColumn(0);
        const std::string stored_name = stored.isText() ? stored.getString() : std::string();
        read.reset();

        if (auto upload = resolve_stored_name(settings, stored_name)) {
            if (fs::is_regular_file(*upload) && inside_folder(settings.upload_dir, *upload) &&
                !upload_shared(db, settings, evidence_id, *upload)) {
                fs::remove(*upload);
            }
        }
        const fs::path thumbnail = thumbnail_path(settings, evidence_id);
        if (exists_at(thumbnail)) fs::remove(thumbnail);
        std::error_code ignored;
        fs::remove_all(frame_folder(settings, evidence_id), ignored);
        const fs::path preview = preview_path(settings, evidence_id);
        if (exists_at(preview)) fs::remove(preview);

        execute(db, "DELETE FROM extracted_frames WHERE evidence_id = ?", evidence_id);
        execute(db, "DELETE FROM evidence WHERE id = ?", evidence_id);
    });
}

}  // namespace quill
