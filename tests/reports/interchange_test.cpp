/*
 * Checks the text form of a case export from three sides: how values are written and read back,
 * how a case database becomes a document, and how a document is stored into a case. Most database
 * tests build a Case, plant rows in it, call the export or import code, and then compare the
 * resulting JSON or SQL rows. Export and import tests mostly share one fixed time, so stamps can
 * be compared exactly. Refused documents come back as an outcome, while an item or suspect that
 * cannot be stored throws, and the tests pin down what remains in the database after each.
 */
#include "reports/interchange.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cmath>
#include <limits>
#include <vector>

#include "core/layout.h"
#include "store/schema.h"
#include "support/case_rows.h"
#include "support/test_app.h"
#include "util/text_forms.h"

namespace quill {
namespace {

using testing::count_of;
using testing::plant_evidence;
using testing::plant_row;
using testing::rows_of;
using testing::TempDir;

// NaN is not equal to itself, so tests compare its written text or ask std::isnan, never EXPECT_EQ
// on the value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A fresh case database in a temporary base folder.
struct Case {
    // Must stay declared before settings, whose initializer reads base.path(). Members are
    // destroyed in reverse order, so the folder also outlives the settings that point into it.
    TempDir base;
    Settings settings = settings_for_base(base.path());
    // Runs after both members are set, so the path is known. Both schema steps work on the same
    // database file, and tests can plant rows as soon as the Case exists.
    Case() {
        init_db(settings.db_path);
        init_forensic_db(settings.db_path);
    }
};

// Taken once when the program starts and passed wherever a time is wanted, so a test can expect
// format_timestamp(kImportTime) without racing the clock.
const auto kImportTime = std::chrono::system_clock::now();

// ---- The text form ---------------------------------------------------------

TEST(InterchangeText, WritesEveryValueInItsFixedForm) {
    struct Sample {
        Json value;
        const char* text;
    };
    const Sample samples[] = {
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {nullptr, "null"},
        {true, "true"},
        {false, "false"},
        {-5, "-5"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {0.1, "0.1"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {1e16, "1e+16"},
        {1.5e-05, "1.5e-05"},
        {123456.789, "123456.789"},
        {kNaN, "NaN"},
        {kInfinity, "Infinity"},
        {-kInfinity, "-Infinity"},
        {"plain / text ~", "\"plain / text ~\""},
        {"\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"caf\xc3\xa9", R"("caf\u00e9")"},
        {"\xe2\x82\xac", R"("\u20ac")"},
        {"\xef\xbf\xbf", R"("\uffff")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
        {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
        {"a\xff" "b", R"("a\ufffdb")"},
        {"\xc3", R"("\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {Json{{"a", 1}}, "{\n  \"a\": 1\n}"},
        {Json::array({1, 2}), "[\n  1,\n  2\n]"},
        {Json{{"k\xc3\xa9y", Json::array({Json::object(), Json::array(), Json{{"x", nullptr}}})}, {"b", "t"}},
         "{\n"
         "  \"k\\u00e9y\": [\n"
         "    {},\n"
         "    [],\n"
         "    {\n"
         "      \"x\": null\n"
         "    }\n"
         "  ],\n"
         "  \"b\": \"t\"\n"
         "}"},
    };
    for (const Sample& sample : samples) {
        // Compares whole strings, so indentation, the empty forms {} and [], and the lack of a
        // final newline all count.
        EXPECT_EQ(interchange_text(sample.value), sample.text) << sample.text;
    }
}

// "zeta" is set before "alpha" and must be written first, so a container that sorts its keys would
// fail here. The non-finite words must also come out right inside a nested array.
TEST(InterchangeText, KeepsTheMemberOrderAndWritesOnlyPrintableAscii) {
    Json value = Json::object();
    value["zeta"] = "\xe4\xb8\xad\xe6\x96\x87";
    value["alpha"] = Json::array({kNaN, -kInfinity});
    const std::string text = interchange_text(value);
    EXPECT_EQ(text, "{\n  \"zeta\": \"\\u4e2d\\u6587\",\n  \"alpha\": [\n    NaN,\n    -Infinity\n  ]\n}");
    // Newline is the one control byte the layout may use. Reading the bytes as unsigned char keeps
    // values from 0x80 up positive, so int(c) prints the real byte number on failure.
    for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << int(c);
}

// ---- Reading ---------------------------------------------------------------

TEST(InterchangeReading, AcceptsJsonAndTheThreeNonFiniteWords) {
    struct Sample {
        std::string text;
        Json value;
    };
    // The words NaN and Infinity count as numbers only outside quotes; as a key or inside a string
    // they stay text. The number samples sit at the edges: the largest and smallest positive
    // doubles, and the limits of the signed and unsigned 64-bit integers.
    const Sample samples[] = {
        {" {\"a\" : [1, -2, 2.5, true, null]}\r\n\t", Json{{"a", Json::array({1, -2, 2.5, true, nullptr})}}},
        {"[Infinity, -Infinity]", Json::array({kInfinity, -kInfinity})},
        {"\"\\u00e9\\ud83d\\ude00\\/\"", "\xc3\xa9\xf0\x9f\x98\x80/"},
        {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
        {"{\"NaN\": \"Infinity Inf -NaN\"}", Json{{"NaN", "Infinity Inf -NaN"}}},
        {"0.1", 0.1},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"5e-324", 5e-324},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const Sample& sample : samples) {
        const std::optional<Json> value = parse_interchange_text(sample.text);
        // An assertion that ends the test, since the next line dereferences the optional.
        ASSERT_TRUE(value.has_value()) << sample.text;
        EXPECT_EQ(*value, sample.value) << sample.text;
    }
    // Kept out of the table because its EXPECT_EQ could never hold for NaN. The type is checked
    // first so that get<double> reads a real number.
    const std::optional<Json> nan = parse_interchange_text("NaN");
    ASSERT_TRUE(nan && nan->is_number_float());
    EXPECT_TRUE(std::isnan(nan->get<double>()));
}

// Reading "a" as 1, then "b", then "a" as 3 must give a:3 before b:2. Dropping the old member and
// appending the new one would put "b" first.
TEST(InterchangeReading, ARepeatedKeyKeepsItsPlaceAndTakesTheLaterValue) {
    const std::optional<Json> value = parse_interchange_text(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(value);
    EXPECT_EQ(interchange_text(*value), "{\n  \"a\": 3,\n  \"b\": 2\n}");
}

TEST(InterchangeReading, RefusesWhatIsNotUtf8Json) {
    // The two strings with explicit lengths contain a NUL byte. Built from a plain literal, the
    // first would shrink to "{}", which is valid, and the case would test nothing. Other entries
    // cover a byte order mark, content after the document, raw control characters in strings, near
    // misses of the non-finite words, a lone surrogate escape, and 600 levels of nesting, which is
    // too deep for the reader.
    const std::string refused[] = {
        "",
        "   ",
        "\xef\xbb\xbf{\"evidence\": []}",
        "{\"a\": \"\xff\"}",
        "{\"a\": \"\xc3\"}",
        "{\"a\": \"\xed\xa0\x80\"}",
        "{} x",
        "{}{}",
        std::string("{}\0", 3),
        std::string("{\"a\": \"\0\"}", 10),
        "{\"a\": \"line\nbreak\"}",
        "{\"a\": 1,}",
        "[1 2]",
        "{'a': 1}",
        "nan",
        "Inf",
        "-Inf",
        "-NaN",
        "[Infinit]",
        "Infinityy",
        "\"\\ud800\"",
        "\"\\x41\"",
        "01",
        "+1",
        std::string(600, '[') + std::string(600, ']'),
    };
    for (const std::string& text : refused) EXPECT_FALSE(parse_interchange_text(text).has_value()) << text;
}

TEST(InterchangeReading, WhatTheWriterWritesReadsBackTheSame) {
    // The integer is one past 2^53 in size, so a detour through double would turn it into
    // -9007199254740992. NaN is left out because the equality check below could not hold with it.
    const Json value = Json{{"t", "\x01\"\xf0\x9f\x98\x80\xc3\xa9"},
                            {"r", Json::array({0.1, 1e300, -2.5e-308, 3.0, kInfinity})},
                            {"n", Json::object()},
                            {"i", -9007199254740993}};
    const std::string text = interchange_text(value);
    const std::optional<Json> back = parse_interchange_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
    // Needed besides the comparison of values, because JSON equality treats 3 and 3.0 as the same
    // number. Only the text shows whether 3.0 came back as a floating value or as an integer.
    EXPECT_EQ(interchange_text(*back), text);
}

// ---- Export ----------------------------------------------------------------

TEST(InterchangeExport, AnEmptyCaseIsADocumentWithoutItems) {
    Case c;
    const auto when = std::chrono::system_clock::now();
    const Json document = interchange_document(c.settings.db_path, std::nullopt, when);
    // Fixes the order of the top-level members as well as their values. With no suspect asked for,
    // the member is still written, as null, and an empty case still has its count and an empty
    // list.
    EXPECT_EQ(interchange_text(document), "{\n  \"exported_at\": \"" + format_timestamp(when) +
                                              "\",\n  \"tool\": \"Quillhaven v3.1\",\n  \"suspect\": null,\n"
                                              "  \"evidence_count\": 0,\n  \"evidence\": []\n}");
}

TEST(InterchangeExport, ItemsAreRowObjectsInIdOrderWithTheirJsonColumnsDecoded) {
    Case c;
    // The first item has readable JSON in both JSON columns, the second has null in both, and the
    // third holds text that does not parse. Together they take each way a stored value can go.
    const std::int64_t first = plant_evidence(c.settings, Json{{"file_name", "caf\xc3\xa9.jpg"},
                                                               {"metadata_json", R"({"Make":"X","n":[1,2.5]})"},
                                                               {"stripping_indicators", R"(["Gone."])"},
                                                               {"gps_lat", 51.5}});
    const std::int64_t second = plant_evidence(c.settings, Json{{"metadata_json", nullptr},
                                                                {"stripping_indicators", nullptr}});
    const std::int64_t third = plant_evidence(c.settings, Json{{"metadata_json", "not json"}});
    const Json document = interchange_document(c.settings.db_path, std::nullopt, kImportTime);
    ASSERT_EQ(document["evidence_count"], 3);
    const Json& items = document["evidence"];
    // Ends the test on a wrong size, because indexing a const array past its end is undefined.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["id"], first);
    EXPECT_EQ(items[1]["id"], second);
    EXPECT_EQ(items[2]["id"], third);

    // The expected member names in their exact order. A column added to, removed from or moved
    // within the export must be changed here too.
    const char* const columns[] = {
        "id", "file_path", "file_name", "file_size", "media_type", "mime_type", "width", "height", "duration", "fps",
        "codec", "bitrate", "frame_count", "audio_codec", "audio_channels", "audio_sample_rate", "md5", "sha256",
        "phash", "dhash", "whash", "ahash", "has_exif", "has_gps", "gps_lat", "gps_lon", "gps_alt", "camera_make",
        "camera_model", "software", "original_date", "modify_date", "creation_date", "metadata_json",
        "stripping_detected", "stripping_indicators", "frames_extracted", "suspect_id", "tags", "notes", "added_at"};
    std::vector<std::string> names;
    for (const auto& [key, value] : items[0].items()) names.push_back(key);
    EXPECT_EQ(names, std::vector<std::string>(std::begin(columns), std::end(columns)));

    // The decoded value is compared, not the stored string. The outer parentheses keep the macro
    // from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(items[0]["metadata_json"], (Json{{"Make", "X"}, {"n", Json::array({1, 2.5})}}));
    EXPECT_EQ(items[0]["stripping_indicators"], Json::array({"Gone."}));
    EXPECT_EQ(items[0]["gps_lat"], 51.5);
    EXPECT_TRUE(items[0]["gps_lon"].is_null());
    // A null column is exported as an empty value of its own kind: {} for the metadata and [] for
    // the indicators. Text that does not parse stays a plain string, as the third item shows.
    EXPECT_EQ(items[1]["metadata_json"], Json::object());
    EXPECT_EQ(items[1]["stripping_indicators"], Json::array());
    EXPECT_EQ(items[2]["metadata_json"], "not json");

    const std::string text = interchange_text(document);
    EXPECT_NE(text.find("\"file_name\": \"caf\\u00e9.jpg\""), std::string::npos);
    for (unsigned char byte : text) ASSERT_LT(byte, 128);
}

TEST(InterchangeExport, ASuspectsExportHoldsItsRowAndOnlyItsEvidence) {
    Case c;
    const std::int64_t rook = plant_row(c.settings, "suspects", Json{{"name", "Rook"}, {"created_at", "2026-01-01T00:00:00"}});
    const std::int64_t idle = plant_row(c.settings, "suspects", Json{{"name", "Idle"}});
    // Belongs to no suspect, so it must be missing from both exports below.
    plant_evidence(c.settings);
    const std::int64_t linked = plant_evidence(c.settings, Json{{"suspect_id", rook}});

    const Json document = interchange_document(c.settings.db_path, rook, kImportTime);
    const Json& suspect = document["suspect"];
    std::vector<std::string> names;
    for (const auto& [key, value] : suspect.items()) names.push_back(key);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "aliases", "platform", "notes", "threat_level", "status",
                                               "created_at", "updated_at"}));
    EXPECT_EQ(suspect["name"], "Rook");
    // Rook was planted without a threat level or an update time; the first appears as "unknown"
    // and the second as null.
    EXPECT_EQ(suspect["threat_level"], "unknown");
    EXPECT_TRUE(suspect["updated_at"].is_null());
    ASSERT_EQ(document["evidence"].size(), 1u);
    EXPECT_EQ(document["evidence"][0]["id"], linked);

    // A suspect without evidence is no error: the row is still written, with a count of 0 and an
    // empty list.
    const Json empty = interchange_document(c.settings.db_path, idle, kImportTime);
    EXPECT_EQ(empty["suspect"]["name"], "Idle");
    EXPECT_EQ(empty["evidence_count"], 0);
    EXPECT_EQ(empty["evidence"], Json::array());
}

TEST(InterchangeExport, ASuspectIdThatNamesNoSuspectWritesNothing) {
    Case c;
    plant_evidence(c.settings);
    // No suspect was planted, so 42 names none. The planted evidence shows that the failure comes
    // from the id and not from an empty case.
    EXPECT_THROW(interchange_document(c.settings.db_path, 42, kImportTime), std::exception);
    EXPECT_THROW(export_interchange(c.settings, 42), std::exception);
    // Passes if the folder is absent or empty. The && asks for existence first, since is_empty
    // throws on a missing path.
    EXPECT_FALSE(std::filesystem::exists(c.settings.export_dir) && !std::filesystem::is_empty(c.settings.export_dir));
}

TEST(InterchangeExport, TheFileHoldsTheDocumentText) {
    Case c;
    plant_evidence(c.settings, Json{{"sha256", "aa"}});
    // The call returns only the file's name; export_path turns it into a path. No time is passed
    // in, so the test cannot predict exported_at.
    const std::string name = export_interchange(c.settings, std::nullopt);
    EXPECT_TRUE(name.starts_with("quillhaven_export_") && name.ends_with(".json")) << name;
    const std::string text = testing::read_file(export_path(c.settings, name));
    EXPECT_FALSE(text.ends_with("\n"));
    const std::optional<Json> document = parse_interchange_text(text);
    ASSERT_TRUE(document);
    // Parsing the file and writing it again must give the same bytes, which proves the file has
    // the writer's fixed form without knowing its time stamp.
    EXPECT_EQ(interchange_text(*document), text);
    EXPECT_EQ((*document)["evidence"][0]["sha256"], "aa");
}

// The file is written as the rows are read, straight from each stored text;
// it must be the text of the document decoded and written whole, whatever
// a stored text holds.
TEST(InterchangeExport, TheStreamedTextIsTheDocumentsText) {
    Case c;
    const std::int64_t rook = plant_row(c.settings, "suspects", Json{{"name", "R\xc3\xa9 \xf0\x9f\x93\xb7"}});
    // The same 600 levels that parse_interchange_text refuses in the reading tests. Both ways of
    // writing must agree on what becomes of such a text.
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += '[';
    for (int i = 0; i < 600; ++i) deep += ']';
    const char* const stored[] = {
        R"({"Make":"X","n":[1,2.5,-0.0,1e300,18446744073709551615,-9223372036854775808],"e":{},"a":[],"t":true})",
        R"({"nested":{"deeper":[{"k":null},[],[[]]]},"text":"tab\t \"q\" \\ \u0001 \u00e9 \ud83d\udcf7"})",
        R"({"a":1,"b":2,"a":3})",           // a repeated key keeps its first place and the last value
        R"({"v":NaN,"w":Infinity,"x":-Infinity})",
        R"({"v":nan})",                     // not JSON here: stays text
        "{not json",
        "\xEF\xBB\xBF{}",
        "\xff\xfe",
        "[]",
        "42",
        "",
    };
    // These rows are linked to rook, so they are compared in both rounds of the loop below. The
    // three planted after them have no suspect and appear only in the round over the whole case.
    for (const char* text : stored) plant_evidence(c.settings, Json{{"metadata_json", text}, {"suspect_id", rook}});
    plant_evidence(c.settings, Json{{"metadata_json", deep}, {"stripping_indicators", R"(["Gone.", "Again"])"}});
    plant_evidence(c.settings, Json{{"metadata_json", nullptr}, {"stripping_indicators", nullptr}, {"gps_lat", 1e-7}});
    plant_evidence(c.settings, Json{{"metadata_json", 7}, {"stripping_indicators", 2.5}});

    for (const std::optional<std::int64_t> suspect : {std::optional<std::int64_t>(), std::optional<std::int64_t>(rook)}) {
        std::ostringstream streamed;
        // Rows are asked for in id order because that is the order interchange_document gives its
        // items; another order would make the two texts differ.
        read_export_rows(c.settings.db_path, suspect, SelectionOrder::by_id,
                         [&](const ExportRows& rows) { write_interchange(streamed, rows, kImportTime); });
        // Both sides get the same kImportTime, so exported_at cannot cause a difference.
        EXPECT_EQ(streamed.str(), interchange_text(interchange_document(c.settings.db_path, suspect, kImportTime)));
    }
}

// ---- Import ----------------------------------------------------------------

ImportCounts import_text(const Case& c, const std::string& text) {
    // Imports with the fixed time, so rows stamped by the import can be checked exactly.
    return import_interchange(c.settings.db_path, text, kImportTime);
}

TEST(InterchangeImport, RefusesDocumentsBeforeStoringAnything) {
    Case c;
    struct Sample {
        std::string text;
        ImportOutcome outcome;
    };
    // Text that cannot be read gives invalid_json; readable JSON without an "evidence" member of
    // an object gives not_an_export. The last sample names a suspect, so it would leave a row
    // behind if the suspect were stored before the evidence member was looked for.
    const Sample samples[] = {
        {"", ImportOutcome::invalid_json},
        {"\xef\xbb\xbf{\"evidence\": []}", ImportOutcome::invalid_json},
        {"{\"evidence\": [\"\xff\"]}", ImportOutcome::invalid_json},
        {"{\"evidence\": [}", ImportOutcome::invalid_json},
        {"{}", ImportOutcome::not_an_export},
        {"[]", ImportOutcome::not_an_export},
        {"\"evidence\"", ImportOutcome::not_an_export},
        {"{\"suspect\": {\"name\": \"Rook\"}, \"tool\": \"Quillhaven v3.1\"}", ImportOutcome::not_an_export},
    };
    for (const Sample& sample : samples) {
        EXPECT_EQ(import_text(c, sample.text).outcome, sample.outcome) << sample.text;
    }
    // All samples ran against the same case, so these two counts cover every refusal at once.
    EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM suspects"), 0);
    EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM evidence"), 0);
}

TEST(InterchangeImport, MissingMembersTakeDefaultsAndNullsStayNull) {
    Case c;
    // The four items take four routes: members left out, members set to null, JSON columns given
    // as text, and JSON columns given as decoded values.
    const ImportCounts counts = import_text(c, R"({"evidence": [
        {"id": 99, "frames_extracted": 8, "added_at": "2020-01-01T00:00:00"},
        {"file_path": "a.jpg", "file_name": "a.jpg", "width": null, "codec": null, "gps_lat": null, "tags": null,
         "metadata_json": null, "stripping_indicators": null, "has_exif": true, "has_gps": false,
         "stripping_detected": true, "gps_lon": -0.5, "duration": 1.25, "file_size": "12"},
        {"metadata_json": "kept as text", "stripping_indicators": "also text"},
        {"metadata_json": {"Make": "caf\u00e9", "n": [1, 2]}, "stripping_indicators": ["One.", "Two."]}
    ]})");
    EXPECT_EQ(counts.outcome, ImportOutcome::imported);
    EXPECT_EQ(counts.imported, 4);
    EXPECT_EQ(counts.skipped, 0);
    EXPECT_EQ(counts.total, 4);
    EXPECT_EQ(import_message(counts), "Imported 4 items, skipped 0 duplicates");

    const Json rows = rows_of(c.settings, "SELECT * FROM evidence ORDER BY id");
    ASSERT_EQ(rows.size(), 4u);
    const Json& bare = rows[0];
    // The document's id, frame count and time of adding are not taken over. 99 is not used as the
    // id, 8 extracted frames become 0, and the 2020 date gives way to the import time.
    EXPECT_NE(bare["id"], 99);
    EXPECT_EQ(bare["file_path"], "imported");
    EXPECT_EQ(bare["file_name"], "unknown");
    EXPECT_EQ(bare["file_size"], 0);
    EXPECT_EQ(bare["width"], 0);
    EXPECT_EQ(bare["duration"], 0.0);
    EXPECT_EQ(bare["codec"], "");
    // Not all missing numbers become 0: a missing coordinate stays null, as 0 would be a real
    // place.
    EXPECT_TRUE(bare["gps_lat"].is_null());
    EXPECT_EQ(bare["metadata_json"], "{}");
    EXPECT_EQ(bare["stripping_indicators"], "[]");
    EXPECT_TRUE(bare["suspect_id"].is_null());
    EXPECT_EQ(bare["frames_extracted"], 0);
    EXPECT_EQ(bare["added_at"], format_timestamp(kImportTime));

    // The same columns that took defaults when missing stay null when the document says null. The
    // booleans beside them are stored as 1 and 0.
    const Json& nulls = rows[1];
    EXPECT_TRUE(nulls["width"].is_null());
    EXPECT_TRUE(nulls["codec"].is_null());
    EXPECT_TRUE(nulls["gps_lat"].is_null());
    EXPECT_TRUE(nulls["tags"].is_null());
    EXPECT_TRUE(nulls["metadata_json"].is_null());
    EXPECT_TRUE(nulls["stripping_indicators"].is_null());
    EXPECT_EQ(nulls["has_exif"], 1);
    EXPECT_EQ(nulls["has_gps"], 0);
    EXPECT_EQ(nulls["stripping_detected"], 1);
    EXPECT_EQ(nulls["gps_lon"], -0.5);
    EXPECT_EQ(nulls["duration"], 1.25);
    EXPECT_EQ(nulls["file_size"], 12);  // the column's affinity makes the text a number

    EXPECT_EQ(rows[2]["metadata_json"], "kept as text");
    EXPECT_EQ(rows[2]["stripping_indicators"], "also text");
    // Parsed before comparing, so the test does not depend on the spacing or escapes of the stored
    // text.
    EXPECT_EQ(Json::parse(rows[3]["metadata_json"].get<std::string>()), (Json{{"Make", "caf\xc3\xa9"}, {"n", {1, 2}}}));
    EXPECT_EQ(Json::parse(rows[3]["stripping_indicators"].get<std::string>()), Json::array({"One.", "Two."}));
}

TEST(InterchangeImport, SkipsItemsWhoseDigestTheCaseHolds) {
    Case c;
    plant_evidence(c.settings, Json{{"sha256", "held"}});
    // Digest "held" is already in the case, so a is skipped. b is stored, which makes c a
    // duplicate within the same import. d and e have empty digests and f has none; these never
    // count as duplicates. That leaves 4 imported, 2 skipped, 6 in total.
    const ImportCounts counts = import_text(c, R"({"evidence": [
        {"sha256": "held", "file_name": "a"},
        {"sha256": "new", "file_name": "b"},
        {"sha256": "new", "file_name": "c"},
        {"sha256": "", "file_name": "d"},
        {"sha256": "", "file_name": "e"},
        {"file_name": "f"}
    ]})");
    EXPECT_EQ(counts.imported, 4);
    EXPECT_EQ(counts.skipped, 2);
    EXPECT_EQ(counts.total, 6);
    // The planted row is the first in a fresh table and has id 1, so this leaves only the imported
    // ones.
    EXPECT_EQ(rows_of(c.settings, "SELECT file_name FROM evidence WHERE id > 1 ORDER BY id"),
              Json::parse(R"([{"file_name":"b"},{"file_name":"d"},{"file_name":"e"},{"file_name":"f"}])"));
    // The list search's index holds the imported rows' texts.
    EXPECT_EQ(rows_of(c.settings, "SELECT rowid AS id, file_name FROM evidence_text ORDER BY rowid"),
              rows_of(c.settings, "SELECT id, file_name FROM evidence ORDER BY id"));
}

TEST(InterchangeImport, TheSuspectIsMatchedByExactNameOrCreated) {
    Case c;
    const std::int64_t rook = plant_row(c.settings, "suspects",
                                        Json{{"name", "Rook"}, {"notes", "local"}, {"updated_at", "2026-01-01T00:00:00"}});
    // The document's suspect id 7 stands for the local suspect of the same name. An item pointing
    // at 7 gets that suspect's local id; 8, 0 and a missing id match nothing and become null.
    ImportCounts counts = import_text(c, R"({"suspect": {"id": 7, "name": "Rook", "notes": "remote"},
        "evidence": [{"suspect_id": 7, "file_name": "linked"}, {"suspect_id": 8, "file_name": "other"},
                     {"suspect_id": 0, "file_name": "zero"}, {"file_name": "none"}]})");
    EXPECT_EQ(counts.imported, 4);
    EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM suspects"), 1);
    // A match by name only lends its id to the items. The local notes and update time win over the
    // document's.
    EXPECT_EQ(rows_of(c.settings, "SELECT notes, updated_at FROM suspects"),
              Json::parse(R"([{"notes":"local","updated_at":"2026-01-01T00:00:00"}])"));
    EXPECT_EQ(rows_of(c.settings, "SELECT file_name, suspect_id FROM evidence ORDER BY id"),
              Json::parse(R"([{"file_name":"linked","suspect_id":)" + std::to_string(rook) +
                          R"(},{"file_name":"other","suspect_id":null},{"file_name":"zero","suspect_id":null},
                             {"file_name":"none","suspect_id":null}])"));

    // Another letter case is another name; the new suspect takes the
    // document's particulars, its own defaults and the import time.
    counts = import_text(c, R"({"suspect": {"id": 7, "name": "rook", "aliases": "R", "status": null,
        "created_at": "2000-01-01T00:00:00"}, "evidence": []})");
    EXPECT_EQ(counts.total, 0);
    EXPECT_EQ(import_message(counts), "Imported 0 items, skipped 0 duplicates");
    const Json created = rows_of(c.settings, "SELECT * FROM suspects WHERE name = 'rook'");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["aliases"], "R");
    EXPECT_EQ(created[0]["platform"], "");
    EXPECT_EQ(created[0]["threat_level"], "unknown");
    // An explicit null is kept, while the platform, which the document leaves out, becomes an
    // empty string.
    EXPECT_TRUE(created[0]["status"].is_null());
    EXPECT_EQ(created[0]["created_at"], format_timestamp(kImportTime));
    EXPECT_EQ(created[0]["updated_at"], format_timestamp(kImportTime));
}

TEST(InterchangeImport, WithoutASuspectObjectNoItemIsLinked) {
    Case c;
    plant_row(c.settings, "suspects", Json{{"name", "Rook"}});
    // These empty or false values all count as having no suspect, and the import goes on. The one
    // planted suspect should have id 1, the number the item carries, so copying the number as it
    // stands would link them.
    for (const char* suspect : {"null", "false", "0", "\"\"", "{}", "[]"}) {
        const ImportCounts counts =
            import_text(c, std::string(R"({"suspect": )") + suspect + R"(, "evidence": [{"suspect_id": 1}]})");
        // The same item is stored once per round, since it carries no digest that could make it a
        // duplicate.
        EXPECT_EQ(counts.imported, 1) << suspect;
    }
    EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM suspects"), 1);
    EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM evidence WHERE suspect_id IS NOT NULL"), 0);
}

TEST(InterchangeImport, AnItemThatCannotBeStoredFailsAndWhatCameBeforeStays) {
    // In each document the first item can be stored and the second cannot: it is no object, has
    // null in a required column, or has an array or object where the column does not take one. An
    // object would do for metadata_json and an array for stripping_indicators, so those two are
    // given the wrong way round.
    const char* const failing[] = {
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, 5, {"file_name": "never"}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"file_name": null}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"file_path": null}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"width": [1]}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"tags": {"a": 1}}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"metadata_json": [1]}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"stripping_indicators": {"a": 1}}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"sha256": ["x"]}]})",
        R"({"suspect": {"name": "New"}, "evidence": [{"file_name": "kept"}, {"suspect_id": {"id": 1}}]})",
    };
    for (const char* text : failing) {
        // A fresh database for each document, or the counts below would add up.
        Case c;
        EXPECT_THROW(import_text(c, text), std::exception) << text;
        // The new suspect and the first item outlive the failure, so an import is not undone as a
        // whole. An item after the bad one is not reached.
        EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM suspects"), 1) << text;
        EXPECT_EQ(rows_of(c.settings, "SELECT file_name FROM evidence"), Json::parse(R"([{"file_name":"kept"}])")) << text;
    }
}

TEST(InterchangeImport, AMalformedSuspectOrEvidenceListFails) {
    // Unlike the empty values that mean no suspect, these are filled in but are not objects, so
    // the import throws before it stores a suspect.
    for (const char* text : {R"({"suspect": "Rook", "evidence": []})", R"({"suspect": 3, "evidence": []})",
                             R"({"suspect": [1], "evidence": []})", R"({"suspect": true, "evidence": []})"}) {
        Case c;
        EXPECT_THROW(import_text(c, text), std::exception) << text;
        EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM suspects"), 0) << text;
    }
    // The member is present here, so the document is not refused as not_an_export; its wrong type
    // is found only later and throws.
    for (const char* evidence : {"null", "\"items\"", "{}", "3"}) {
        Case c;
        const std::string text = std::string(R"({"suspect": {"name": "Made"}, "evidence": )") + evidence + "}";
        EXPECT_THROW(import_text(c, text), std::exception) << text;
        // The suspect's unit of work was committed before the items were read.
        EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM suspects"), 1) << text;
    }
}

TEST(InterchangeImport, AnExportImportedIntoItsOwnCaseIsAllDuplicates) {
    Case c;
    const std::int64_t rook = plant_row(c.settings, "suspects", Json{{"name", "Rook"}});
    plant_evidence(c.settings, Json{{"sha256", "one"}, {"suspect_id", rook}, {"metadata_json", R"({"a":1.5})"}});
    plant_evidence(c.settings, Json{{"sha256", "two"}, {"suspect_id", rook}});
    // Exported once and imported twice below: into the case it came from, and into an empty one.
    const std::string text = interchange_text(interchange_document(c.settings.db_path, rook, kImportTime));

    const ImportCounts counts = import_text(c, text);
    EXPECT_EQ(counts.imported, 0);
    // Both digests are already held, and Rook is found by name, so nothing is added to either
    // table.
    EXPECT_EQ(counts.skipped, 2);
    EXPECT_EQ(counts.total, 2);
    EXPECT_EQ(count_of(c.settings, "SELECT COUNT(*) FROM suspects"), 1);

    // Into another case the items arrive whole, linked to a new suspect.
    Case other;
    EXPECT_EQ(import_text(other, text).imported, 2);
    // The join drops rows without a valid suspect, so getting two rows back also proves that both
    // items were linked.
    const Json rows = rows_of(other.settings, "SELECT e.sha256, e.metadata_json, s.name FROM evidence e "
                                              "JOIN suspects s ON s.id = e.suspect_id ORDER BY e.id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["sha256"], "one");
    EXPECT_EQ(Json::parse(rows[0]["metadata_json"].get<std::string>()), (Json{{"a", 1.5}}));
    EXPECT_EQ(rows[1]["name"], "Rook");
}

}  // namespace
}  // namespace quill
