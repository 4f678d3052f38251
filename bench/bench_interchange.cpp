// The JSON package on a planted case: plants evidence rows with an EXIF-like
// metadata map, then prints the time of the export (document and file), of an
// import into an empty case (every item stored) and of the same import into
// the exporting case (every item skipped). Prints figures; asserts nothing.
//
//   ./build/bench/bench_interchange [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>
#include <string>

#include "core/layout.h"
#include "reports/interchange.h"
#include "store/db.h"
#include "store/schema.h"

namespace {

using quill::Json;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run does not distort the figure.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

quill::Settings fresh_case(const std::filesystem::path& base) {
    // The folder must exist first, as SQLite creates a missing database file but not its folder.
    std::filesystem::create_directories(base);
    quill::Settings settings = quill::settings_for_base(base);
    std::filesystem::create_directories(settings.export_dir);
    quill::init_db(settings.db_path);
    quill::init_forensic_db(settings.db_path);
    return settings;
}

void plant(const quill::Settings& settings, int rows) {
    // A fixed seed, so each run exports the same content.
    std::mt19937_64 random(7);
    quill::get_db(settings.db_path, quill::Access::write, [&](quill::Db& db) {
        SQLite::Statement insert(db,
                                 "INSERT INTO evidence (file_path, file_name, file_size, media_type, sha256, md5, "
                                 "phash, camera_make, metadata_json, stripping_indicators, gps_lat, gps_lon, added_at) "
                                 "VALUES (?, ?, ?, 'image', ?, ?, ?, 'Canon', ?, ?, ?, ?, '2026-01-01T00:00:00')");
        for (int row = 0; row < rows; ++row) {
            Json raw = Json::object();
            for (int tag = 0; tag < 40; ++tag) raw["Tag" + std::to_string(tag)] = "value " + std::to_string(random() % 100000);
            // One two-byte and one four-byte UTF-8 character, so that each item takes text beyond
            // ASCII through export and import.
            raw["UserComment"] = "caf\xc3\xa9 \xf0\x9f\x93\xb7";
            const std::string name = "IMG_" + std::to_string(row) + ".jpg";
            // Resetting before binding does no harm on the first pass and frees the statement for
            // new values on the later ones.
            insert.reset();
            // The sha256 is only a random number with the row number appended, enough to tell the
            // items apart. Positions move by a millionth of a degree per row, so row 5,000 would
            // lie at 48.855 and 2.285.
            quill::bind_all(insert, "20260101_000000_" + name, name, static_cast<std::int64_t>(random() % 5000000),
                            std::to_string(random()) + std::to_string(row), std::to_string(random()),
                            std::to_string(random() % 1000000), quill::json_text(raw),
                            std::string(R"(["Metadata was edited."])"), 48.85 + row * 1e-6, 2.29 - row * 1e-6);
            insert.exec();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    // The process id keeps two runs at the same time out of each other's folder.
    const auto base = std::filesystem::temp_directory_path() / ("quillhaven-bench-interchange-" + std::to_string(::getpid()));
    // Two separate cases: only the source is planted, and the target stays empty until the first
    // import.
    const quill::Settings source = fresh_case(base / "source");
    const quill::Settings target = fresh_case(base / "target");
    plant(source, rows);

    auto start = Clock::now();
    const std::string name = quill::export_interchange(source, std::nullopt);
    // Taken before the file is read back, so that reading is not part of the export time.
    const double export_seconds = seconds_since(start);
    std::ifstream input(quill::export_path(source, name), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::string document((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::printf("export of %d items: %.3f s, %.1f MB\n", rows, export_seconds, document.size() / 1e6);

    start = Clock::now();
    // The parsed result is dropped at once. The time serves to judge how much of the imports below
    // is reading and how much is storing.
    const bool parsed = quill::parse_interchange_text(document).has_value();
    std::printf("reading the document alone: %.3f s (%s)\n", seconds_since(start), parsed ? "valid" : "refused");

    start = Clock::now();
    // Must run while the target is still empty, or items would be skipped and the time per stored
    // item would mislead.
    auto counts = quill::import_interchange(target.db_path, document, std::chrono::system_clock::now());
    const double fresh = seconds_since(start);
    std::printf("import into an empty case: %lld stored in %.3f s (%.2f ms per item)\n",
                static_cast<long long>(counts.imported), fresh, fresh * 1000 / rows);

    start = Clock::now();
    // The same document goes back to the case it came from, so this is the cost of recognising
    // items that are already there.
    counts = quill::import_interchange(source.db_path, document, std::chrono::system_clock::now());
    const double again = seconds_since(start);
    std::printf("import into the exporting case: %lld skipped in %.3f s (%.2f ms per item)\n",
                static_cast<long long>(counts.skipped), again, again * 1000 / rows);

    // Removes both cases together, as they share one parent folder.
    std::filesystem::remove_all(base);
    return 0;
}
