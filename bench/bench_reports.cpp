// Exports, reports and the import on planted cases of 10,000 and 100,000
// evidence rows (EXIF-like metadata maps, a quarter of the rows with
// positions, one suspect holding a tenth of them). For each export: its time
// and the growth of this process's peak resident memory while it ran, beside
// the sqlite3 command-line program dumping the same rows (-json, -csv). Then
// the import of a 10,000-item document into an empty case. Prints figures;
// asserts nothing.
//
//   ninja -C build bench_reports && build/bench/bench_reports [rows...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/layout.h"
#include "reports/csv_report.h"
#include "reports/html_report.h"
#include "reports/interchange.h"
#include "reports/markdown_report.h"
#include "reports/pdf_report.h"
#include "store/db.h"
#include "store/schema.h"
#include "util/child_process.h"

namespace {

namespace fs = std::filesystem;
using quill::Json;
using Clock = std::chrono::steady_clock;

// The steady clock can't be moved by a clock adjustment during a long run, so an elapsed time is
// never negative.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A /proc/self/status figure in kB.
long status_kb(const char* field) {
    // Lines there look like "VmHWM:   12345 kB". The field must match from the start of the line
    // and include its colon; atol then skips the blanks and stops before the unit, giving 12345.
    // The result is -1 when no line begins with the field.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Starts a new peak: the kernel sets the peak back to the present size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The folders come first because the databases and exports are written below them. The forensic
// set-up then works on the same database file as init_db.
quill::Settings fresh_case(const fs::path& base) {
    fs::create_directories(base);
    quill::Settings settings = quill::settings_for_base(base);
    fs::create_directories(settings.export_dir);
    quill::init_db(settings.db_path);
    quill::init_forensic_db(settings.db_path);
    return settings;
}

// The fixed seed makes repeated runs of one build plant the same rows, so figures from separate
// runs can be compared. The flags are taken from the row number where possible and from the
// generator otherwise.
std::int64_t plant(const quill::Settings& settings, int rows) {
    std::mt19937_64 random(7);
    std::int64_t suspect = 0;
    quill::get_db(settings.db_path, quill::Access::write, [&](quill::Db& db) {
        quill::execute(db, "INSERT INTO suspects (name, aliases, created_at) VALUES ('Rook', 'R', '2026-01-01T00:00:00')");
        // Read at once, because each evidence row inserted below changes the last row id.
        suspect = db.getLastInsertRowid();
        SQLite::Statement insert(
            db,
            "INSERT INTO evidence (file_path, file_name, file_size, media_type, mime_type, width, height, duration, "
            "codec, md5, sha256, phash, dhash, camera_make, camera_model, software, original_date, has_exif, has_gps, "
            "gps_lat, gps_lon, metadata_json, stripping_detected, stripping_indicators, suspect_id, tags, added_at) "
            "VALUES (?, ?, ?, ?, 'image/jpeg', 4032, 3024, ?, ?, ?, ?, ?, ?, 'Canon', 'EOS 5D', 'GIMP 2.10', "
            "'2023:04:12 15:30:12', 1, ?, ?, ?, ?, ?, ?, ?, 'case-a', ?)");
        for (int row = 0; row < rows; ++row) {
            // Forty-one entries per row make the metadata the bulk of the data. The comment tag
            // holds two-byte and four-byte UTF-8 sequences, so the writers also meet text outside
            // ASCII.
            Json raw = Json::object();
            for (int tag = 0; tag < 40; ++tag) raw["Exif.Photo.Tag" + std::to_string(tag)] = std::to_string(random() % 100000);
            raw["Exif.Photo.UserComment"] = "caf\xc3\xa9 \xf0\x9f\x93\xb7";
            // Row 70 is a stripped video, VID_70.mp4; row 7 is a stripped image, IMG_7.jpg. Rows
            // ending in 3 go to the suspect below, so the suspect's items are all images.
            const bool video = row % 10 == 0;
            const bool positioned = random() % 100 < 24;
            const bool stripped = row % 7 == 0;
            const std::string name = (video ? "VID_" : "IMG_") + std::to_string(row) + (video ? ".mp4" : ".jpg");
            const int seconds = static_cast<int>(random() % 86400);
            char added[32];
            // Days stop at 28, so that each month, February included, gets a valid date. Row 12
            // gives 2026-01-13 and row 1 gives 2026-02-02, so ordering by added_at differs from
            // ordering by id. A draw of 45296 seconds becomes 12:34:56.
            std::snprintf(added, sizeof added, "2026-%02d-%02dT%02d:%02d:%02d", 1 + row % 12, 1 + row % 28,
                          seconds / 3600, seconds / 60 % 60, seconds % 60);
            // SQLite refuses new bindings on a statement that has run until it is reset. Each of
            // the 18 placeholders is bound again for each row, so no value carries over from the
            // row before.
            insert.reset();
            // The arguments must follow the order of the placeholders, not of the column list,
            // which also has columns filled by literals. Positions drift by a millionth of a
            // degree per row: row 50,000 lies at 48.90, 2.24, if it has a position at all.
            quill::bind_all(insert, "20260101_000000_" + name, name, static_cast<std::int64_t>(random() % 5000000),
                            video ? "video" : "image", video ? Json(12.5) : Json(nullptr), video ? "h264" : "",
                            std::to_string(random()), std::to_string(random()) + std::to_string(row),
                            std::to_string(random() % 1000000), std::to_string(random() % 1000000), positioned ? 1 : 0,
                            positioned ? Json(48.85 + row * 1e-6) : Json(nullptr),
                            positioned ? Json(2.29 - row * 1e-6) : Json(nullptr), quill::json_text(raw),
                            stripped ? 1 : 0,
                            std::string(stripped ? R"(["Software tag names an editor: GIMP 2.10"])" : "[]"),
                            row % 10 == 3 ? Json(suspect) : Json(nullptr), std::string(added));
            insert.exec();
        }
    });
    return suspect;
}

// The two sizes use different units: memory growth is in MiB (kB divided by 1024), the file size
// in millions of bytes.
struct Figure {
    double seconds = 0;
    double peak_growth_mib = 0;
    double megabytes = 0;
};

// The peak is reset before the resident size is read, so that only memory taken while run works
// counts as growth. With 250,000 kB before and a peak of 352,400 kB the growth is 100.0 MiB. The
// path that run returns must name an existing file, since fs::file_size throws otherwise.
Figure measure(const std::function<fs::path()>& run) {
    reset_peak();
    const long before = status_kb("VmRSS:");
    const auto start = Clock::now();
    const fs::path file = run();
    Figure figure;
    // Taken first, so that reading /proc and the file size stays out of the measured time.
    figure.seconds = seconds_since(start);
    figure.peak_growth_mib = static_cast<double>(status_kb("VmHWM:") - before) / 1024;
    figure.megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
    return figure;
}

// The shell is there for the redirection. The word after the script becomes $0, so mode, database,
// SQL and output file arrive as $1 to $4; quoted there, they keep blanks and quotes intact. The
// time includes starting the shell and sqlite3. A non-zero exit status gives -1, which run_case
// treats as having no anchor.
double sqlite3_dump(const fs::path& db, const char* mode, const std::string& sql, const fs::path& out) {
    const auto start = Clock::now();
    const int status = quill::run_child_process("sh",
                                                {"sh", "-c", "sqlite3 \"$1\" \"$2\" \"$3\" > \"$4\"", "sh", mode,
                                                 db.string(), sql, out.string()},
                                                std::chrono::seconds(600))
                           .exit_code;
    const double seconds = seconds_since(start);
    return status == 0 ? seconds : -1;
}

// metadata_json is not among these columns, so the CSV anchor reads and writes much less per row
// than the two JSON anchors, which select everything.
constexpr const char* kCsvColumns =
    "id, file_name, media_type, file_size, width, height, duration, fps, codec, md5, sha256, phash, dhash, "
    "camera_make, camera_model, software, original_date, modify_date, creation_date, has_gps, gps_lat, gps_lon, "
    "has_exif, stripping_detected, tags, notes, added_at";

void run_case(const fs::path& base, int rows, bool with_pdf) {
    const quill::Settings settings = fresh_case(base / ("case-" + std::to_string(rows)));
    std::printf("\n== %d items (planting...)\n", rows);
    // Flushed because planting can take long and stdout may be buffered when it goes to a file.
    std::fflush(stdout);
    plant(settings, rows);
    // One moment is shared by the exports that take a time, so they don't differ by when they ran.
    const auto now = std::chrono::system_clock::now();
    const fs::path anchor = base / "anchor.out";

    // The dumps run before the exports and overwrite the same file in turn. Two JSON dumps are
    // needed because ordering by added_at costs a sort that ordering by id may not: the first
    // stands beside the JSON export, the second beside Markdown and HTML.
    const double json_anchor = sqlite3_dump(settings.db_path, "-json", "SELECT * FROM evidence ORDER BY id", anchor);
    const double by_added_anchor =
        sqlite3_dump(settings.db_path, "-json", "SELECT * FROM evidence ORDER BY added_at, id", anchor);
    const double csv_anchor = sqlite3_dump(settings.db_path, "-csv",
                                           std::string("SELECT ") + kCsvColumns + " FROM evidence ORDER BY added_at, id",
                                           anchor);
    fs::remove(anchor);

    // write returns a file name, not a path; export_path resolves it against the case's settings.
    // An anchor of 0 means there is nothing to compare with, as for PDF.
    struct Row {
        const char* kind;
        std::function<std::string()> write;
        double anchor;
        const char* anchor_name;
    };
    // The lambdas hold references to settings and now, so the list must not outlive this call.
    // Nothing is exported until the loop calls write.
    const std::vector<Row> kinds = {
        {"JSON", [&] { return quill::export_interchange(settings, std::nullopt); }, json_anchor, "sqlite3 -json"},
        {"CSV", [&] { return quill::write_csv_export(settings, std::nullopt, now); }, csv_anchor, "sqlite3 -csv"},
        {"Markdown", [&] { return quill::write_markdown_export(settings, std::nullopt, now); }, by_added_anchor,
         "sqlite3 -json"},
        {"HTML", [&] { return quill::write_html_export(settings, std::nullopt, now); }, by_added_anchor,
         "sqlite3 -json"},
        {"PDF", [&] { return quill::write_pdf_export(settings, std::nullopt, now); }, 0, ""},
    };
    std::printf("%-9s %9s %11s %9s   %s\n", "export", "seconds", "peak +MiB", "MB", "anchor (same rows)");
    for (const Row& kind : kinds) {
        if (!with_pdf && std::string(kind.kind) == "PDF") continue;
        const Figure figure = measure([&] { return quill::export_path(settings, kind.write()); });
        std::printf("%-9s %9.3f %11.1f %9.1f", kind.kind, figure.seconds, figure.peak_growth_mib, figure.megabytes);
        // Leaves out the comparison both for PDF (0) and for a dump that failed (-1). An export of
        // 1.5 s beside an anchor of 2.0 s prints 0.75x, so below 1 the export was faster.
        if (kind.anchor > 0)
            std::printf("   %s %.3f s (%.2fx)", kind.anchor_name, kind.anchor, figure.seconds / kind.anchor);
        std::printf("\n");
        std::fflush(stdout);
    }
}

// The same document is imported twice: into a case without evidence, to time storing, and back
// into the case it came from, to time recognising items already there.
void run_import(const fs::path& base, int rows) {
    const quill::Settings source = fresh_case(base / "import-source");
    const quill::Settings target = fresh_case(base / "import-target");
    plant(source, rows);
    const std::string name = quill::export_interchange(source, std::nullopt);
    std::ifstream input(quill::export_path(source, name), std::ios::binary);
    // The document is read into memory before the clock starts, so neither import time includes
    // reading the file. The extra parentheses keep the line from being parsed as a function
    // declaration.
    const std::string document((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());

    auto start = Clock::now();
    auto counts = quill::import_interchange(target.db_path, document, std::chrono::system_clock::now());
    const double fresh = seconds_since(start);
    start = Clock::now();
    const auto again = quill::import_interchange(source.db_path, document, std::chrono::system_clock::now());
    const double skipped = seconds_since(start);
    std::printf("\n== import of a %d-item document (%.1f MB)\n", rows, document.size() / 1e6);
    std::printf("into an empty case:      %lld stored in %.3f s\n", static_cast<long long>(counts.imported), fresh);
    std::printf("into the exporting case: %lld skipped in %.3f s\n", static_cast<long long>(again.skipped), skipped);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    // The process id keeps benches running at the same time out of each other's folders.
    const fs::path base = fs::temp_directory_path() / ("quillhaven-bench-reports-" + std::to_string(::getpid()));
    for (const int rows : sizes) run_case(base, rows, true);
    // Uses the first size only, 10,000 by default, in folders apart from the export cases.
    run_import(base, sizes.front());
    fs::remove_all(base);
    return 0;
}
