/*
 * Turns an export selection into comma-separated text and puts it in the exports folder. One
 * column list drives both the header and the item lines, which keeps them aligned. The file is
 * written inside the selection's callback, so rows stream from the open read unit of work into the
 * export.
 */
#include "reports/csv_report.h"

#include <array>
#include <string_view>

#include "core/layout.h"
#include "reports/export_file.h"
#include "reports/report_values.h"

namespace quill {

namespace {

// Each name is both the header text and the key looked up in an item. The array size must equal
// the number of names: a spare slot would be a null pointer, which write_field cannot take.
constexpr std::array<const char*, 27> kCsvColumns{
    "id",
    "file_name",
    "media_type",
    "file_size",
    "width",
    "height",
    "duration",
    "fps",
    "codec",
    "md5",
    "sha256",
    "phash",
    "dhash",
    "camera_make",
    "camera_model",
    "software",
    "original_date",
    "modify_date",
    "creation_date",
    "has_gps",
    "gps_lat",
    "gps_lon",
    "has_exif",
    "stripping_detected",
    "tags",
    "notes",
    "added_at",
};

void write_field(std::ostream& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out << field;
        return;
    }
    out << '"';
    for (char c : field) {
        // A quote inside a quoted field is doubled: say "hi" is written as "say ""hi""".
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

}  // namespace

void write_csv_report(std::ostream& out, const ExportSelection& selection) {
    for (std::size_t i = 0; i < kCsvColumns.size(); ++i) {
        if (i > 0) out << ',';
        write_field(out, kCsvColumns[i]);
    }
    out << "\r\n";
    selection.for_each_item([&](const Json& item) {
        for (std::size_t i = 0; i < kCsvColumns.size(); ++i) {
            if (i > 0) out << ',';
            write_field(out, value_text(item, kCsvColumns[i]));
        }
        out << "\r\n";
    });
}

std::string write_csv_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now) {
    std::string name;
    _get_export_data(settings.db_path, suspect_id, [&](const ExportSelection& selection) {
        name = write_export_file(settings, ExportKind::csv, now,
                             [&](std::ostream& out) { write_csv_report(out, selection); });
    });
    return name;
}

}  // namespace quill
