#include "reports/interchange.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "reports/export_file.h"
#include "reports/export_selection.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// ---- Writing ---------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

// The next code point of UTF-8 text at `at`, advancing past it; U+FFFD for a
// byte that does not begin a well-formed sequence (that byte alone is taken).
std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int length = 0;
    std::uint32_t point = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, point = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, point = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, point = lead & 0x07, minimum = 0x10000;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char continuation = byte(at + i);
        if ((continuation & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        point = (point << 6) | (continuation & 0x3F);
    }
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += length;
    return point;
}

void append_text(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t point = next_code_point(text, at);
        switch (point) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (point >= 0x20 && point <= 0x7E) {
            out += static_cast<char>(point);
        } else if (point <= 0xFFFF) {
            append_unicode_escape(out, point);
        } else {
            const std::uint32_t offset = point - 0x10000;
            append_unicode_escape(out, 0xD800 + (offset >> 10));
            append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
        }
    }
    out += '"';
}

std::string real_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    return format_shortest_real(value);
}

void append_indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void append_value(std::string& out, const Json& value, int depth) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        case Json::value_t::number_float: out += real_text(value.get<double>()); return;
        case Json::value_t::string: append_text(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::binary: {
            const auto& bytes = value.get_binary();
            append_text(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            std::size_t left = value.size();
            for (const Json& element : value) {
                append_indent(out, depth + 1);
                append_value(out, element, depth + 1);
                out += --left > 0 ? ",\n" : "\n";
            }
            append_indent(out, depth);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            std::size_t left = value.size();
            for (const auto& [key, member] : value.items()) {
                append_indent(out, depth + 1);
                append_text(out, key);
                out += ": ";
                append_value(out, member, depth + 1);
                out += --left > 0 ? ",\n" : "\n";
            }
            append_indent(out, depth);
            out += '}';
            return;
        }
        case Json::value_t::discarded: out += "null"; return;
    }
}

// ---- Reading ---------------------------------------------------------------

// Deeper than any document this program writes; a bound that keeps hostile
// nesting from exhausting the stack of whoever walks the value later.
constexpr std::size_t kMaximumDepth = 512;

// Builds the JSON value from the reader's events.
class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
public:
    bool Null() { return add(Json(nullptr)) != nullptr; }
    bool Bool(bool value) { return add(Json(value)) != nullptr; }
    bool Int(int value) { return add(Json(static_cast<std::int64_t>(value))) != nullptr; }
    bool Uint(unsigned value) { return add(Json(static_cast<std::int64_t>(value))) != nullptr; }
    bool Int64(std::int64_t value) { return add(Json(value)) != nullptr; }
    bool Uint64(std::uint64_t value) {
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return add(Json(static_cast<std::int64_t>(value))) != nullptr;
        return add(Json(value)) != nullptr;
    }
    bool Double(double value) { return add(Json(value)) != nullptr; }
    bool String(const char* text, rapidjson::SizeType length, bool) { return add(Json(std::string(text, length))) != nullptr; }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        key_.assign(text, length);
        return true;
    }
    bool StartObject() { return open(Json::object()); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Json::array()); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    Json take() { return std::move(root_); }

private:
    // Places a value in the open container (a repeated key keeps its first
    // place and takes the later value) and returns where it lives.
    Json* add(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        Json& member = container[key_];
        member = std::move(value);
        return &member;
    }
    bool open(Json container) {
        if (open_.size() >= kMaximumDepth) return false;
        open_.push_back(add(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Json*> open_;  // the containers being filled, outermost first
    std::string key_;
};

// The reader takes "Inf", "-Inf" and "-NaN" as well; only the three words the
// writer writes are JSON here. Looks at the bare words outside texts.
bool only_written_non_finite_words(std::string_view text) {
    bool in_text = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_text) {
            if (c == '\\') ++at;
            else if (c == '"') in_text = false;
            continue;
        }
        if (c == '"') {
            in_text = true;
            continue;
        }
        if (c != 'N' && c != 'I') continue;
        std::size_t end = at;
        while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view word = text.substr(at, end - at);
        const bool negative = at > 0 && text[at - 1] == '-';
        if (word == "NaN" && negative) return false;
        if (word != "NaN" && word != "Infinity") return false;
        at = end - 1;
    }
    return true;
}

// ---- Export ----------------------------------------------------------------

// A stored JSON text decoded with the interchange reader (NaN and Infinity
// included); NULL gives `when_null`, and text that is not
// JSON (only an import can store it) stays that text.
Json decode_stored_json(const Json& stored, Json when_null) {
    if (stored.is_null()) return when_null;
    if (!stored.is_string()) return stored;
    std::optional<Json> decoded = parse_interchange_text(stored.get_ref<const std::string&>());
    return decoded ? std::move(*decoded) : stored;
}

// Writes a stored JSON text into the document at `depth` exactly as its
// decoded value would be written, as the reader's events arrive, without
// building the value. Gives up (returns false) on a repeated key, whose later
// value the decoded object keeps in the first one's place, and on anything
// the reader refuses; the caller then takes the decoding way.
class StoredJsonWriter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StoredJsonWriter> {
public:
    StoredJsonWriter(std::string& out, int depth) : out_(out), depth_(depth) {}

    bool Null() { return word("null"); }
    bool Bool(bool value) { return word(value ? "true" : "false"); }
    bool Int(int value) { return word(std::to_string(value)); }
    bool Uint(unsigned value) { return word(std::to_string(value)); }
    bool Int64(std::int64_t value) { return word(std::to_string(value)); }
    bool Uint64(std::uint64_t value) { return word(std::to_string(value)); }
    bool Double(double value) { return word(real_text(value)); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        before_value();
        append_text(out_, std::string_view(text, length));
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Frame& frame = frames_.back();
        const std::string_view key(text, length);
        for (const std::string& seen : frame.keys)
            if (seen == key) return false;
        frame.keys.emplace_back(key);
        out_ += frame.count++ == 0 ? "{\n" : ",\n";
        append_indent(out_, depth_ + static_cast<int>(frames_.size()));
        append_text(out_, key);
        out_ += ": ";
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close("{}", '}'); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close("[]", ']'); }

private:
    struct Frame {
        bool object = false;
        std::size_t count = 0;
        std::vector<std::string> keys;
    };

    // An element of an array opens the array or follows a comma, on a line of
    // its own; a member's value follows its key.
    void before_value() {
        if (frames_.empty() || frames_.back().object) return;
        out_ += frames_.back().count++ == 0 ? "[\n" : ",\n";
        append_indent(out_, depth_ + static_cast<int>(frames_.size()));
    }
    bool word(const std::string& text) {
        before_value();
        out_ += text;
        return true;
    }
    bool open(bool object) {
        if (frames_.size() >= kMaximumDepth) return false;
        before_value();
        frames_.push_back(Frame{object, 0, {}});
        return true;
    }
    bool close(const char* empty, char closing) {
        if (frames_.back().count == 0) {
            out_ += empty;
        } else {
            out_ += '\n';
            append_indent(out_, depth_ + static_cast<int>(frames_.size()) - 1);
            out_ += closing;
        }
        frames_.pop_back();
        return true;
    }

    std::string& out_;
    int depth_;
    std::vector<Frame> frames_;
};

constexpr unsigned kReaderFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNanAndInfFlag |
                                  rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;

// Whether the bytes may go to the reader at all: the reader would take a NUL
// for the end of its input, a byte-order mark is not JSON here, and of the
// words for reals that are not finite only the written three are.
bool acceptable_json_bytes(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos && !bytes.starts_with("\xEF\xBB\xBF") &&
           only_written_non_finite_words(bytes);
}

// A JSON-valued column (metadata_json, stripping_indicators) as the document
// holds it: NULL as `when_null`, stored JSON text as its value, anything else
// as it stands.
void append_json_column(std::string& out, const SQLite::Column& column, const Json& when_null, int depth) {
    if (column.isNull()) {
        append_value(out, when_null, depth);
        return;
    }
    if (column.isText()) {
        const std::string stored = column.getString();
        if (acceptable_json_bytes(stored)) {
            const std::size_t mark = out.size();
            StoredJsonWriter writer(out, depth);
            rapidjson::MemoryStream stream(stored.data(), stored.size());
            rapidjson::Reader reader;
            if (!reader.Parse<kReaderFlags>(stream, writer).IsError()) return;
            out.resize(mark);
        }
        append_value(out, decode_stored_json(Json(stored), when_null), depth);
        return;
    }
    append_value(out, column_value(column), depth);
}

// ---- Import ----------------------------------------------------------------

// Whether a member counts as given: null, false, zero and empty values do not.
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;  // NaN counts
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        default: return true;
    }
}

const Json* member_of(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Json member_or(const Json& object, const char* key, Json fallback) {
    const Json* member = member_of(object, key);
    return member ? *member : fallback;
}

// The document suspect's id, and the local suspect it stands for.
struct SuspectMapping {
    Json document_id;
    std::int64_t local_id = 0;
};

std::optional<SuspectMapping> map_suspect(const std::filesystem::path& db_path, const Json& suspect,
                                          const std::string& import_time) {
    if (!truthy(suspect)) return std::nullopt;
    if (!suspect.is_object()) {
        throw std::invalid_argument(std::string("The document's suspect is a JSON ") + suspect.type_name() +
                                    ", not an object.");
    }
    SuspectMapping mapping;
    mapping.document_id = member_or(suspect, "id", nullptr);
    if (mapping.document_id.is_structured()) {
        throw std::invalid_argument("The document suspect's id is not a single value.");
    }
    const Json name = member_or(suspect, "name", "");
    mapping.local_id = get_db(db_path, Access::write, [&](Db& db) -> std::int64_t {
        SQLite::Statement lookup(db, "SELECT id FROM suspects WHERE name = ? LIMIT 1");
        bind_all(lookup, name);
        if (lookup.executeStep()) return lookup.getColumn(0).getInt64();
        execute(db,
                "INSERT INTO suspects (name, aliases, platform, notes, threat_level, status, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                name, member_or(suspect, "aliases", ""), member_or(suspect, "platform", ""),
                member_or(suspect, "notes", ""), member_or(suspect, "threat_level", "unknown"),
                member_or(suspect, "status", "active"), import_time, import_time);
        return db.getLastInsertRowid();
    });
    return mapping;
}

// The columns an imported row takes from its item, each with the value used
// when the item has no such member. metadata_json, stripping_indicators,
// suspect_id and added_at follow rules of their own; id and frames_extracted
// are never taken.
struct ImportedColumn {
    const char* name;
    enum class Fallback { empty_text, zero, null, text } fallback;
    const char* text = "";
};

using Fallback = ImportedColumn::Fallback;

constexpr std::array kImportedColumns{
    ImportedColumn{"file_path", Fallback::text, "imported"},
    ImportedColumn{"file_name", Fallback::text, "unknown"},
    ImportedColumn{"file_size", Fallback::zero},
    ImportedColumn{"media_type", Fallback::empty_text},
    ImportedColumn{"mime_type", Fallback::empty_text},
    ImportedColumn{"width", Fallback::zero},
    ImportedColumn{"height", Fallback::zero},
    ImportedColumn{"duration", Fallback::zero},
    ImportedColumn{"fps", Fallback::zero},
    ImportedColumn{"codec", Fallback::empty_text},
    ImportedColumn{"bitrate", Fallback::zero},
    ImportedColumn{"frame_count", Fallback::zero},
    ImportedColumn{"audio_codec", Fallback::empty_text},
    ImportedColumn{"audio_channels", Fallback::zero},
    ImportedColumn{"audio_sample_rate", Fallback::zero},
    ImportedColumn{"md5", Fallback::empty_text},
    ImportedColumn{"sha256", Fallback::empty_text},
    ImportedColumn{"phash", Fallback::empty_text},
    ImportedColumn{"dhash", Fallback::empty_text},
    ImportedColumn{"whash", Fallback::empty_text},
    ImportedColumn{"ahash", Fallback::empty_text},
    ImportedColumn{"has_exif", Fallback::zero},
    ImportedColumn{"has_gps", Fallback::zero},
    ImportedColumn{"gps_lat", Fallback::null},
    ImportedColumn{"gps_lon", Fallback::null},
    ImportedColumn{"gps_alt", Fallback::null},
    ImportedColumn{"camera_make", Fallback::empty_text},
    ImportedColumn{"camera_model", Fallback::empty_text},
    ImportedColumn{"software", Fallback::empty_text},
    ImportedColumn{"original_date", Fallback::empty_text},
    ImportedColumn{"modify_date", Fallback::empty_text},
    ImportedColumn{"creation_date", Fallback::empty_text},
    ImportedColumn{"stripping_detected", Fallback::zero},
    ImportedColumn{"tags", Fallback::empty_text},
    ImportedColumn{"notes", Fallback::empty_text},
};

Json fallback_value(const ImportedColumn& column) {
    switch (column.fallback) {
        case Fallback::empty_text: return "";
        case Fallback::zero: return 0;
        case Fallback::null: return nullptr;
        case Fallback::text: return column.text;
    }
    return nullptr;
}

// "INSERT INTO evidence (file_path, ..., metadata_json, stripping_indicators,
// suspect_id, added_at) VALUES (?, ...)", composed of the fixed names above.
std::string insert_statement() {
    std::string names;
    std::string marks;
    for (const ImportedColumn& column : kImportedColumns) {
        names += column.name;
        names += ", ";
        marks += "?, ";
    }
    return "INSERT INTO evidence (" + names + "metadata_json, stripping_indicators, suspect_id, added_at) VALUES (" +
           marks + "?, ?, ?, ?)";
}

// A JSON-valued member: a container of the expected kind is stored as its
// JSON text; any other value as it stands.
Json json_column_value(const Json& item, const char* key, Json when_missing, Json::value_t container) {
    const Json value = member_or(item, key, std::move(when_missing));
    if (value.type() == container) return json_text(value);
    return value;
}

// The local suspect an item links to: the mapping's for the document
// suspect's id, otherwise none.
Json item_link(const Json& item, const std::optional<SuspectMapping>& mapping) {
    const Json link = member_or(item, "suspect_id", nullptr);
    if (!truthy(link)) return nullptr;
    if (link.is_structured()) throw std::invalid_argument("An item's suspect_id is not a single value.");
    if (mapping && mapping->document_id == link) return mapping->local_id;
    return nullptr;
}

bool already_held(SQLite::Statement& lookup, const Json& item) {
    const Json* sha256 = member_of(item, "sha256");
    if (sha256 == nullptr || !truthy(*sha256)) return false;
    lookup.reset();
    lookup.clearBindings();
    bind_all(lookup, *sha256);
    return lookup.executeStep();
}

// Names the item and member that no column can hold, for the failure's message.
void check_single_value(const Json& value, std::int64_t position, const char* name) {
    if (!value.is_structured()) return;
    throw std::invalid_argument("Evidence item " + std::to_string(position) + " holds a JSON " + value.type_name() +
                                " in " + name + ", where a single value belongs.");
}

void insert_item(SQLite::Statement& insert, const Json& item, std::int64_t position,
                 const std::optional<SuspectMapping>& mapping, const std::string& import_time) {
    const Json link = item_link(item, mapping);
    const Json metadata = json_column_value(item, "metadata_json", Json::object(), Json::value_t::object);
    const Json indicators = json_column_value(item, "stripping_indicators", Json::array(), Json::value_t::array);
    insert.reset();
    insert.clearBindings();
    int index = 1;
    for (const ImportedColumn& column : kImportedColumns) {
        if (const Json* value = member_of(item, column.name)) {
            check_single_value(*value, position, column.name);
            bind_value(insert, index++, *value);
        } else {
            bind_value(insert, index++, fallback_value(column));
        }
    }
    check_single_value(metadata, position, "metadata_json");
    check_single_value(indicators, position, "stripping_indicators");
    bind_value(insert, index++, metadata);
    bind_value(insert, index++, indicators);
    bind_value(insert, index++, link);
    bind_value(insert, index++, import_time);
    insert.exec();
}

}  // namespace

std::string interchange_text(const Json& value) {
    std::string out;
    append_value(out, value, 0);
    return out;
}

std::optional<Json> parse_interchange_text(std::string_view bytes) {
    if (!acceptable_json_bytes(bytes)) return std::nullopt;
    rapidjson::MemoryStream stream(bytes.data(), bytes.size());
    rapidjson::Reader reader;
    ValueBuilder builder;
    if (reader.Parse<kReaderFlags>(stream, builder).IsError()) return std::nullopt;
    return builder.take();
}

namespace {

// The two columns whose stored JSON text the document holds decoded, with the
// value that stands for NULL.
const Json* decoded_column_default(std::string_view name) {
    static const Json object = Json::object();
    static const Json array = Json::array();
    if (name == "metadata_json") return &object;
    if (name == "stripping_indicators") return &array;
    return nullptr;
}

// One item of the evidence array: the row's columns in their order.
void append_item(std::string& out, SQLite::Statement& row) {
    constexpr int kItemDepth = 2;
    const int columns = row.getColumnCount();
    if (columns == 0) {
        out += "{}";
        return;
    }
    out += "{\n";
    for (int i = 0; i < columns; ++i) {
        const std::string_view name = row.getColumnName(i);
        const SQLite::Column column = row.getColumn(i);
        append_indent(out, kItemDepth + 1);
        append_text(out, name);
        out += ": ";
        if (const Json* when_null = decoded_column_default(name)) {
            append_json_column(out, column, *when_null, kItemDepth + 1);
        } else {
            append_value(out, column_value(column), kItemDepth + 1);
        }
        out += i + 1 < columns ? ",\n" : "\n";
    }
    append_indent(out, kItemDepth);
    out += '}';
}

}  // namespace

Json interchange_document(const std::filesystem::path& db_path, std::optional<std::int64_t> suspect_id,
                          std::chrono::system_clock::time_point when) {
    Json document = Json::object();
    read_export_rows(db_path, suspect_id, SelectionOrder::by_id, [&](const ExportRows& rows) {
        Json evidence = Json::array();
        rows.for_each_row([&](SQLite::Statement& row) {
            Json item = row_object(row);
            for (auto& [key, value] : item.items())
                if (const Json* when_null = decoded_column_default(key)) value = decode_stored_json(value, *when_null);
            evidence.push_back(std::move(item));
        });
        document["exported_at"] = format_timestamp(when);
        document["tool"] = kInterchangeTool;
        document["suspect"] = rows.suspect;
        document["evidence_count"] = evidence.size();
        document["evidence"] = std::move(evidence);
    });
    return document;
}

void write_interchange(std::ostream& out, const ExportRows& rows, std::chrono::system_clock::time_point when) {
    std::string text = "{\n  \"exported_at\": ";
    append_text(text, format_timestamp(when));
    text += ",\n  \"tool\": ";
    append_text(text, kInterchangeTool);
    text += ",\n  \"suspect\": ";
    append_value(text, rows.suspect, 1);
    text += ",\n  \"evidence_count\": " + std::to_string(rows.count) + ",\n  \"evidence\": ";
    std::int64_t written = 0;
    rows.for_each_row([&](SQLite::Statement& row) {
        text += written++ == 0 ? "[\n    " : ",\n    ";
        append_item(text, row);
        // Handed on in pieces of about a megabyte: the document is never
        // held whole.
        if (text.size() >= (1u << 20)) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    });
    text += written == 0 ? "[]\n}" : "\n  ]\n}";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string export_interchange(const Settings& settings, std::optional<std::int64_t> suspect_id) {
    const auto now = std::chrono::system_clock::now();
    std::string name;
    read_export_rows(settings.db_path, suspect_id, SelectionOrder::by_id, [&](const ExportRows& rows) {
        name = write_export_file(settings, ExportKind::json, now, [&](std::ostream& out) { write_interchange(out, rows, now); });
    });
    return name;
}

std::string import_message(const ImportCounts& counts) {
    return "Imported " + std::to_string(counts.imported) + " items, skipped " + std::to_string(counts.skipped) +
           " duplicates";
}

ImportCounts import_interchange(const std::filesystem::path& db_path, std::string_view document_bytes,
                                std::chrono::system_clock::time_point when) {
    ImportCounts counts;
    std::optional<Json> document = parse_interchange_text(document_bytes);
    if (!document) {
        counts.outcome = ImportOutcome::invalid_json;
        return counts;
    }
    if (!document->is_object() || !document->contains("evidence")) {
        counts.outcome = ImportOutcome::not_an_export;
        return counts;
    }
    const std::string import_time = format_timestamp(when);
    const std::optional<SuspectMapping> mapping = map_suspect(db_path, member_or(*document, "suspect", nullptr), import_time);

    const Json& items = (*document)["evidence"];
    if (!items.is_array()) {
        throw std::invalid_argument(std::string("The document's evidence is a JSON ") + items.type_name() +
                                    ", not an array.");
    }
    counts.total = static_cast<std::int64_t>(items.size());
    // Every duplicate check and every insert is a unit of work of its own,
    // committed before the next item is read; they run one after another on
    // one connection with their statements prepared once, which is what
    // makes a document of thousands of items quick to take in.
    UnitRun run(db_path);
    Db& db = run.db;
    SQLite::Statement lookup(db, "SELECT 1 FROM evidence WHERE sha256 = ? LIMIT 1");
    SQLite::Statement insert(db, insert_statement());
    std::int64_t position = 0;
    for (const Json& item : items) {
        ++position;
        if (!item.is_object()) {
            throw std::invalid_argument("Evidence item " + std::to_string(position) + " is a JSON " + item.type_name() +
                                        ", not an object.");
        }
        if (run_unit(db, Access::read, [&](Db&) { return already_held(lookup, item); })) {
            ++counts.skipped;
            continue;
        }
        run_unit(db, Access::write, [&](Db&) { insert_item(insert, item, position, mapping, import_time); });
        ++counts.imported;
    }
    return counts;
}

}  // namespace quill
