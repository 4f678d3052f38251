// The PDF report: a printable evidence package on US Letter pages, laid out
// as a flow of paragraphs, spacers and one two-column table per item of the
// export selection, drawn with cairo and pango. Every value is set as plain
// text (never as markup); only the fixed labels are bold.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "core/settings.h"
#include "reports/export_selection.h"

namespace quill {

// Writes the PDF document of the selection, generated at `now`. A text that
// is not valid UTF-8 is printed with U+FFFD for its bad bytes. Throws when
// cairo cannot make the document.
void write_pdf_report(std::ostream& out, const ExportSelection& selection, std::chrono::system_clock::time_point now);

// Writes the PDF report of the export selection for the suspect_id argument
// as "quillhaven_report_{stamp}.pdf" into the exports folder, replacing a file of
// that name, and returns the file name. A bad suspect_id throws before any
// file is written (see _get_export_data).
std::string write_pdf_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now);

}  // namespace quill
