// Start-up in its fixed order: probe the components, fix the folders, create
// the tables, find FFmpeg, print the console report. Serving and the browser
// opener follow in main.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "core/settings.h"

namespace quill {

// The folder that holds the running executable.
std::filesystem::path executable_folder();

// Looks for FFmpeg: an "ffmpeg.exe", or an executable "ffmpeg", in the base
// folder wins; otherwise the bare name when the search path has it.
std::optional<std::string> discover_ffmpeg(const std::filesystem::path& base_dir, const std::string& search_path);

// Sets a flag per optional component; prints a line for each one missing.
Capabilities probe_capabilities(std::ostream& console);

// Creates the five folders, the case and forensic tables, and runs FFmpeg
// discovery (printing its line when FFmpeg is missing). False with a sentence
// in `error` when a folder or the database cannot be made.
bool prepare_base(Settings& settings, const std::string& search_path, std::ostream& console, std::string* error);

// The banner and the report lines, each flushed as it is printed.
// Tidies what an abruptly ended earlier run left in the data folders (see
// ingest/leftovers.h) and says in one console line each how many temporaries
// it removed and how many unclaimed uploads it set aside. Call it once the
// port is bound, so that no other instance is storing files in the folders.
void tidy_after_interruption(const Settings& settings, std::ostream& console);

void print_report(const Settings& settings, std::ostream& console);

// After 1.2 seconds asks the desktop to open the service address; never
// blocks and never fails start-up.
void start_browser_opener(const std::string& address);

}  // namespace quill
