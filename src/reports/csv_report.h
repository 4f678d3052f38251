// The CSV report: a header and one line per item of the export selection,
// 27 columns, quoted only where needed, every line ended by CR LF.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "core/settings.h"
#include "reports/export_selection.h"

namespace quill {

// Writes the CSV text of the selection; the suspect is not part of it.
void write_csv_report(std::ostream& out, const ExportSelection& selection);

// Writes the CSV report of the export selection for the suspect_id argument
// as "quillhaven_export_{stamp}.csv" into the exports folder, replacing a file of
// that name, and returns the file name. A bad suspect_id throws before any
// file is written (see _get_export_data).
std::string write_csv_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now);

}  // namespace quill
