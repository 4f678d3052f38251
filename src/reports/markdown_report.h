// The Markdown report: title and generation time, the suspect's particulars,
// a summary table and one detail section per item of the export selection.
// Values are written as stored, without escaping of Markdown characters.
#pragma once

#include <chrono>
#include <ostream>

#include "reports/export_selection.h"

namespace quill {

// Writes the Markdown text of the selection, generated at `now`; every line
// ends with "\n".
void write_markdown_report(std::ostream& out, const ExportSelection& selection,
                           std::chrono::system_clock::time_point now);

}  // namespace quill
