// The HTML report: one self-contained dark page with the generation time, an
// epigraph, the suspect's card, a summary table and one card per item of the
// export selection. Every value is HTML-escaped before it is written.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "reports/export_selection.h"

namespace quill {

// The text with &, <, >, " and ' replaced by their character references.
std::string escape_html(std::string_view text);

// Writes the page of the selection, generated at `now`. The head is written
// line by line with "\n"; from the suspect card on nothing stands between the
// pieces, and the page ends without a line break.
void write_html_report(std::ostream& out, const ExportSelection& selection, std::chrono::system_clock::time_point now);

// Writes the HTML report of the export selection for the suspect_id argument
// as "quillhaven_report_{stamp}.html" into the exports folder, replacing a file of
// that name, and returns the file name. A bad suspect_id throws before any
// file is written (see _get_export_data).
std::string write_html_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                              std::chrono::system_clock::time_point now);

}  // namespace quill
