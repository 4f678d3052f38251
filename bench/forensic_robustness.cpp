// Runs the forensic analyses of one file's media type, in the order of a
// forensic run, against a private base folder, and prints each record with its
// time. Meant for a sanitizer build (scripts/forensic_robustness.sh); ends with
// status 0 whenever every analysis returned.
// Usage: forensic_robustness FILE WORK_FOLDER
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "core/settings.h"
#include "forensics/analyses.h"
#include "ingest/media_type.h"
#include "util/text_forms.h"

using namespace quill;

// Status 2 means a wrong argument count or a base folder that could not be prepared. A record that
// reports an error doesn't change the status.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Usage: forensic_robustness FILE WORK_FOLDER\n";
        return 2;
    }
    const std::filesystem::path file = std::filesystem::absolute(argv[1]);
    Settings settings = settings_for_base(std::filesystem::absolute(argv[2]));
    // Probed before prepare_base and before the analyses, which read the result through the
    // reference below.
    settings.capabilities = probe_capabilities(std::cerr);
    // getenv gives null when PATH is unset; the empty string below stands in for it.
    const char* search_path = std::getenv("PATH");
    std::string error;
    if (!prepare_base(settings, search_path ? search_path : "", std::cerr, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    const Capabilities& capabilities = settings.capabilities;
    // No evidence row is created here; the analyses that ask for an id all get this one.
    constexpr std::int64_t kEvidenceId = 1;

    using Analysis = std::pair<std::string, std::function<Json()>>;
    // Analyses are only collected here and run in the loop below. They capture file and settings
    // by reference, which works because both live until main returns. For a type other than video
    // or image the list stays empty, and the program prints the header and ends with 0.
    std::vector<Analysis> analyses;
    // The type comes from the file name, so a damaged file still gets the analyses its extension
    // calls for.
    const std::string media_type = classify_file(file.filename().string());
    if (media_type == "video") {
        analyses = {
            {"scene", [&] { return forensic_scene_analysis(file, kEvidenceId, capabilities); }},
            {"watermark", [&] { return forensic_watermark_detection(file, capabilities); }},
            {"encoding", [&] { return forensic_encoding_analysis(file, kEvidenceId, capabilities); }},
            {"screen_recording", [&] { return forensic_screen_recording_detection(file, capabilities); }},
            {"lighting", [&] { return forensic_lighting_analysis(file, capabilities); }},
            {"audio", [&] { return forensic_audio_analysis(file, kEvidenceId, settings); }},
        };
    } else if (media_type == "image") {
        analyses = {
            {"scene", [&] { return forensic_scene_analysis(file, kEvidenceId, capabilities); }},
            {"lighting", [&] { return forensic_lighting_analysis(file, capabilities); }},
        };
    }

    // Flushed, so that the media type is on record even if the first analysis ends the process.
    std::cout << "media_type " << media_type << " ffmpeg " << (capabilities.has_ffmpeg ? "yes" : "no") << std::endl;
    for (const auto& [key, analysis] : analyses) {
        const auto start = std::chrono::steady_clock::now();
        const Json record = analysis();
        // Read before the record is turned into text, so that printing a large record doesn't
        // count as analysis time.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << key << " " << format_fixed(seconds, 3) << " s " << (record.contains("error") ? "error " : "")
                  << record.dump() << std::endl;  // flushed: a run killed later still shows this
    }
    return 0;
}
