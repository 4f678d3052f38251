// Writing one export or report file into the exports folder. The content goes
// into a hidden temporary file of that folder first and is renamed into place
// when it is whole, so a reader never meets half a file, and a second export
// of the same kind in the same second replaces the first in one step. A
// writer that fails leaves no temporary file and no partial export behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "core/layout.h"
#include "core/settings.h"

namespace quill {

// Writes the export of `kind` made at `when` through `write`, which receives a
// binary stream. Returns the file's name (export_path gives its path). Throws
// when the callback throws or the file cannot be written.
std::string write_export_file(const Settings& settings, ExportKind kind, std::chrono::system_clock::time_point when,
                              const std::function<void(std::ostream&)>& write);

// The same for a writer that needs a path of its own (a PDF library writes to
// a file it opens itself): `write` receives the path of the empty temporary
// file and fills it.
std::string write_export_file_at(const Settings& settings, ExportKind kind, std::chrono::system_clock::time_point when,
                                 const std::function<void(const std::filesystem::path& temporary)>& write);

}  // namespace quill
