// The CSV report: a header and one line per item of the export selection,
// 27 columns, quoted only where needed, every line ended by CR LF.
#pragma once

#include <ostream>

#include "reports/export_selection.h"

namespace quill {

// Writes the CSV text of the selection; the suspect is not part of it.
void write_csv_report(std::ostream& out, const ExportSelection& selection);

}  // namespace quill
