// The Markdown report: title and generation time, the suspect's particulars,
// a summary table and one detail section per item of the export selection.
// Values are written as stored, without escaping of Markdown characters.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "core/settings.h"
#include "reports/export_selection.h"

namespace quill {

// Writes the Markdown text of the selection, generated at `now`; every line
// ends with "\n".
void write_markdown_report(std::ostream& out, const ExportSelection& selection,
                           std::chrono::system_clock::time_point now);

// Writes the Markdown report of the export selection for the suspect_id argument
// as "quillhaven_report_{stamp}.md" into the exports folder, replacing a file of
// that name, and returns the file name. A bad suspect_id throws before any
// file is written (see _get_export_data).
std::string write_markdown_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                                  std::chrono::system_clock::time_point now);

}  // namespace quill
