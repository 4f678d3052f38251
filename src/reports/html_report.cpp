/*
 * Builds the HTML page from an export selection and writes it to the exports folder. The page
 * passes over the items twice, first for the rows of the summary table and then for the detailed
 * cards, so no list of items is kept in memory. Small helpers turn stored values into text, and
 * escaping happens where that text enters the markup. The whole page is written while the
 * selection's read unit of work is open, which is what makes the second pass meet the same rows.
 */
#include "reports/html_report.h"

#include <array>

#include "reports/export_file.h"
#include "reports/report_values.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// Written into the page's style element one rule per line. The class names are repeated as
// literals in the writers below, so renaming one here means renaming it there as well.
constexpr std::array<const char*, 18> kStyleRules{
    "*{margin:0;padding:0;box-sizing:border-box}",
    "body{background:#0a0b10;color:#e2e4ea;font-family:'Segoe UI',system-ui,sans-serif;font-size:14px;padding:40px}",
    "h1{font-size:28px;margin-bottom:4px}",
    "h2{font-size:20px;margin:24px 0 12px;color:#4f8ff7}",
    "h3{font-size:16px;margin:16px 0 8px}",
    ".meta{color:#8b8fa3;font-size:13px;margin-bottom:20px}",
    ".quote{border-left:3px solid #4f8ff7;padding:12px 20px;margin:20px 0;font-style:italic;color:#8b8fa3}",
    ".quote .attr{font-style:normal;font-size:12px;margin-top:8px;font-family:monospace}",
    "table{width:100%;border-collapse:collapse;margin:12px 0}",
    "th{text-align:left;padding:8px 12px;font-size:11px;text-transform:uppercase;letter-spacing:1px;color:#5c6078;"
    "border-bottom:1px solid #2a2e42;background:#161822}",
    "td{padding:8px 12px;border-bottom:1px solid #1c1f2e;font-size:13px}",
    "tr:hover td{background:#1c1f2e}",
    ".warn{color:#f87171;font-weight:600}",
    ".ok{color:#34d399}",
    ".hash{font-family:monospace;font-size:11px;word-break:break-all;color:#8b8fa3}",
    ".card{background:#161822;border:1px solid #2a2e42;border-radius:8px;padding:16px;margin:12px 0}",
    ".suspect-name{font-size:18px;font-weight:600;color:#4f8ff7}",
    "a{color:#4f8ff7}",
};

// Goes into the page as markup, without escaping, so it must remain a fixed literal.
constexpr const char* kEpigraph =
    "<div class=\"quote\">\"Every contact leaves a trace.\""
    "<div class=\"attr\">-- the exchange principle of forensic science</div></div>";

// The eleven headings must match the cells of write_table_row in number and order. The table and
// its body are left open here; write_html_report closes them after the last row.
constexpr const char* kTableHead =
    "<table><thead><tr><th>#</th><th>File</th><th>Type</th><th>Size</th><th>Duration</th><th>Codec</th>"
    "<th>Camera</th><th>Date</th><th>GPS</th><th>Stripped</th><th>SHA-256</th></tr></thead><tbody>";

// A coordinate of an item whose has_gps is set; NULL counts as 0.
std::string coordinates(const Json& item, int decimals) {
    // The caller picks the precision: 4 decimals in the summary table, 6 on the item card.
    return format_fixed(value_number(item, "gps_lat"), decimals) + ", " +
           format_fixed(value_number(item, "gps_lon"), decimals);
}

// The map search for the stored coordinates in their shortest form.
std::string map_link(const Json& item) {
    // Uses the stored numbers, not the rounded text shown beside the link, so the link does not
    // lose precision.
    return "https://www.google.com/maps?q=" + number_text(item, "gps_lat") + "," + number_text(item, "gps_lon");
}

// Takes plain text. Text that is already escaped would be escaped twice, turning &amp; into
// &amp;amp;.
std::string cell(const std::string& text) { return "<td>" + escape_html(text) + "</td>"; }

// The name line is written even when the name is empty; aliases, platform and notes each appear
// only when they have text.
void write_suspect_card(std::ostream& out, const Json& suspect) {
    out << "<div class=\"card\"><div class=\"suspect-name\">" << escape_html(value_text(suspect, "name")) << "</div>";
    if (const std::string aliases = value_text(suspect, "aliases"); !aliases.empty())
        out << "<div class=\"meta\">Aliases: " << escape_html(aliases) << "</div>";
    if (const std::string platform = value_text(suspect, "platform"); !platform.empty())
        out << "<div class=\"meta\">Platform: " << escape_html(platform) << "</div>";
    if (const std::string notes = value_text(suspect, "notes"); !notes.empty())
        out << "<p style=\"font-size:13px;margin-top:8px\">" << escape_html(notes) << "</p>";
    out << "</div>";
}

void write_table_row(std::ostream& out, std::size_t n, const Json& item) {
    out << "<tr>" << cell(std::to_string(n)) << cell(value_text(item, "file_name"))
        << cell(value_text(item, "media_type")) << cell(format_size(value_number(item, "file_size")))
        << cell(_fmt_dur(value_duration(item, "duration"))) << cell(value_text(item, "codec"))
        << cell(camera_text(item)) << cell(date_text(item))
        << cell(value_flag(item, "has_gps") ? coordinates(item, 4) : "");
    // These cells are written directly because they carry a class, which cell() does not offer.
    if (value_flag(item, "stripping_detected"))
        out << "<td class=\"warn\">YES</td>";
    else
        out << "<td class=\"ok\">No</td>";
    // The table shows at most the first 24 characters to keep the column narrow; the item card
    // gives the full hash. Cutting before escaping means a character reference is never split in
    // the middle.
    out << "<td class=\"hash\">" << escape_html(std::string(first_characters(value_text(item, "sha256"), 24)))
        << "...</td></tr>";
}

// Writes the details of one item under the same number as its table row. The file name, media
// type, dimensions, MD5 and SHA-256 are written for each item, while the other parts are left out
// when their value is empty or their flag is not set.
void write_item_card(std::ostream& out, std::size_t n, const Json& item) {
    out << "<div class=\"card\"><h3>#" << n << ": " << escape_html(value_text(item, "file_name")) << "</h3>";
    out << "<div class=\"meta\">" << escape_html(value_text(item, "media_type")) << " | "
        << escape_html(number_text(item, "width")) << "x" << escape_html(number_text(item, "height"));
    // An item without a duration, such as a still picture may be, gets no separator either,
    // because each optional part brings its own " | ".
    if (const auto duration = value_duration(item, "duration")) out << " | " << escape_html(_fmt_dur(duration));
    if (const std::string codec = value_text(item, "codec"); !codec.empty()) out << " | " << escape_html(codec);
    out << "</div>";
    out << "<div class=\"hash\">MD5: " << escape_html(value_text(item, "md5")) << "</div>";
    out << "<div class=\"hash\">SHA-256: " << escape_html(value_text(item, "sha256")) << "</div>";
    if (const std::string phash = value_text(item, "phash"); !phash.empty())
        out << "<div class=\"hash\">pHash: " << escape_html(phash) << "</div>";
    if (const std::string camera = camera_text(item); !camera.empty())
        out << "<div>Camera: " << escape_html(camera) << "</div>";
    if (const std::string date = date_text(item); !date.empty()) out << "<div>Date: " << escape_html(date) << "</div>";
    if (value_flag(item, "has_gps")) {
        // The link is escaped as well, since it stands inside a quoted attribute that a quote in
        // the value would end.
        out << "<div>GPS: " << escape_html(coordinates(item, 6)) << " (<a href=\"" << escape_html(map_link(item))
            << "\" target=\"_blank\">map</a>)</div>";
    }
    if (value_flag(item, "stripping_detected")) {
        out << "<div class=\"warn\">Metadata stripping detected:</div>";
        // The heading depends on the flag alone, so it also appears when there are no indicators
        // to list below it.
        for (const std::string& indicator : indicator_texts(item))
            out << "<div style=\"font-size:12px;color:#f87171;margin-left:12px\">- " << escape_html(indicator)
                << "</div>";
    }
    if (const std::string notes = value_text(item, "notes"); !notes.empty())
        out << "<div style=\"margin-top:8px;font-size:13px\">Notes: " << escape_html(notes) << "</div>";
    out << "</div>";
}

}  // namespace

// Works in one pass over the input, so the & of an inserted reference is not escaped again: a<b &
// c becomes a&lt;b &amp; c. Quotes are replaced too, which makes the result usable inside quoted
// attributes. Bytes of multi-byte UTF-8 characters never equal these ASCII characters and pass
// through unchanged.
std::string escape_html(std::string_view text) {
    std::string escaped;
    // Enough when nothing needs escaping; the string grows by itself otherwise.
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#x27;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

void write_html_report(std::ostream& out, const ExportSelection& selection, std::chrono::system_clock::time_point now) {
    out << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillhaven Evidence Report</title>\n";
    out << "<style>\n";
    for (const char* rule : kStyleRules) out << rule << "\n";
    out << "</style></head><body>\n";
    out << "<h1>Quillhaven Evidence Report</h1>\n";
    out << "<div class=\"meta\">Generated: " << escape_html(format_report_time(now))
        << " | Tool: Quillhaven v3.1</div>\n";
    out << kEpigraph << "\n";
    // The suspect is null for an export of all evidence, and the page then goes straight to the
    // item count.
    if (!selection.suspect.is_null()) write_suspect_card(out, selection.suspect);
    out << "<h2>Evidence (" << selection.count << " items)</h2>";
    out << kTableHead;
    std::size_t n = 0;
    // The number is raised before use, so rows count from 1.
    selection.for_each_item([&](const Json& item) { write_table_row(out, ++n, item); });
    out << "</tbody></table>";
    // Starting again from 0 gives each card the number of its table row, which holds because both
    // passes deliver the items in the same order.
    n = 0;
    selection.for_each_item([&](const Json& item) { write_item_card(out, ++n, item); });
    out << "<div class=\"meta\" style=\"margin-top:40px;text-align:center\">Generated by Quillhaven v3.1</div>";
    out << "</body></html>";
}

std::string write_html_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                              std::chrono::system_clock::time_point now) {
    std::string name;
    _get_export_data(settings.db_path, suspect_id, [&](const ExportSelection& selection) {
        // The same time goes to the file name and to the page, so the stamp and the "Generated"
        // line describe one moment.
        name = write_export_file(settings, ExportKind::html, now,
                             [&](std::ostream& out) { write_html_report(out, selection, now); });
    });
    return name;
}

}  // namespace quill
