// Start-up in its fixed order: probe the components, fix the folders, create
// the tables, find FFmpeg, print the console report. Serving and the browser
// opener follow in main.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "app/settings.h"

namespace quill {

// Sets a flag per optional component; prints a line for each one missing.
Capabilities probe_capabilities(std::ostream& console);

// Creates the five folders, the case and forensic tables, and runs FFmpeg
// discovery (printing its line when FFmpeg is missing). False with a sentence
// in `error` when a folder or the database cannot be made.
bool prepare_base(Settings& settings, const std::string& search_path, std::ostream& console, std::string* error);

// The banner and the report lines, each flushed as it is printed.
void print_report(const Settings& settings, std::ostream& console);

// After 1.2 seconds asks the desktop to open the service address; never
// blocks and never fails start-up.
void start_browser_opener(const std::string& address);

}  // namespace quill
