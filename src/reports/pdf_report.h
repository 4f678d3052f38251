// The PDF report: a printable evidence package on US Letter pages, laid out
// as a flow of paragraphs, spacers and one two-column table per item of the
// export selection, drawn with cairo and pango. Every value is set as plain
// text (never as markup); only the fixed labels are bold.
#pragma once

#include <chrono>
#include <ostream>

#include "reports/export_selection.h"

namespace quill {

// Writes the PDF document of the selection, generated at `now`. A text that
// is not valid UTF-8 is printed with U+FFFD for its bad bytes. Throws when
// cairo cannot make the document.
void write_pdf_report(std::ostream& out, const ExportSelection& selection, std::chrono::system_clock::time_point now);

}  // namespace quill
