/*
 * Takes the program from launch to the point where it can serve: it checks the components, makes
 * the folders and tables, looks for ffmpeg and reports the result. Settings carries the state
 * between the steps: prepare_base writes the ffmpeg path and flag into it, and print_report only
 * reads it, so the report must come last. A folder or database failure ends preparation with a
 * sentence, while a missing optional component costs a console line and a cleared flag.
 */
#include "app/startup.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/identity.h"
#include "core/layout.h"
#include "ingest/leftovers.h"
#include "media/picture.h"
#include "store/schema.h"
#include "util/child_process.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// The size must match the number of rows: with one row fewer, the last element would be a null
// pointer, which print_report would turn into a string.
constexpr std::array<const char*, 6> kBanner{
    "   #####   ##   ##  ######  ##       ##       ##   ##    ###    ##   ##  #######  ##   ##",
    "  ##   ##  ##   ##    ##    ##       ##       ##   ##   ## ##   ##   ##  ##       ###  ##",
    "  ##   ##  ##   ##    ##    ##       ##       #######  ##   ##  ##   ##  #####    #### ##",
    "  ##   ##  ##   ##    ##    ##       ##       ##   ##  #######   ## ##   ##       ## ####",
    "  ##  ##   ##   ##    ##    ##       ##       ##   ##  ##   ##    ###    ##       ##  ###",
    "   #### #   #####   ######  #######  #######  ##   ##  ##   ##     #     #######  ##   ##",
};

const char* state(bool available) { return available ? "OK" : "MISSING"; }

// std::endl flushes, so a line shows at once even when the output goes to a pipe or a log file.
void line(std::ostream& console, const std::string& text) { console << text << std::endl; }

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path executable_folder() {
    std::error_code error;
    // On Linux this link names the running binary, so the result depends neither on the current
    // directory nor on how the program was called.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path();
    return self.parent_path();
}

std::optional<std::string> discover_ffmpeg(const std::filesystem::path& base_dir, const std::string& search_path) {
    std::error_code error;
    // For this name a regular file is enough; execute permission is tested only for the plain
    // "ffmpeg" below.
    if (std::filesystem::is_regular_file(base_dir / "ffmpeg.exe", error)) return (base_dir / "ffmpeg.exe").string();
    if (is_executable_file(base_dir / "ffmpeg")) return (base_dir / "ffmpeg").string();

    std::stringstream folders(search_path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        // The bare name is returned, not the folder where it was found, so a caller learns that
        // ffmpeg is there but not which copy matched.
        if (is_executable_file(std::filesystem::path(folder) / "ffmpeg")) return std::string("ffmpeg");
    }
    return std::nullopt;
}

Capabilities probe_capabilities(std::ostream& console) {
    // Flags not assigned below keep the defaults of Capabilities; prepare_base fills in has_ffmpeg
    // later.
    Capabilities flags;
    // Numeric arrays, the WAV reader, the HTTP framework, OpenCV, the container
    // reader and the PDF builder are linked into the program, so they are
    // present. The image library must also start up.
    flags.has_imaging = init_imaging();
    if (!flags.has_imaging) line(console, "[*] libvips not found. Install libvips42 (apt install libvips42).");
    // Set whether or not the image library started, so the report can show libvips as missing and
    // perceptual hashing as OK.
    flags.has_perceptual_hash = true;
    return flags;
}

bool prepare_base(Settings& settings, const std::string& search_path, std::ostream& console, std::string* error) {
    for (const auto& folder : {settings.upload_dir, settings.thumb_dir, settings.frames_dir, settings.preview_dir,
                               settings.export_dir}) {
        std::error_code failure;
        std::filesystem::create_directories(folder, failure);
        // The return value of create_directories is no test, since it is false for a folder that
        // already exists. The error code and the directory check decide instead.
        if (failure || !std::filesystem::is_directory(folder)) {
            *error = failure_sentence("Cannot create the folder " + folder.string(), failure.message());
            return false;
        }
    }
    try {
        // The folders must come first: in the layout of settings_for_base, making base/uploads
        // also makes the base folder, where the database file lies.
        init_db(settings.db_path);
        init_forensic_db(settings.db_path);
    } catch (const std::exception& failure) {
        *error = failure_sentence("Cannot open the database " + settings.db_path.string(), failure.what());
        return false;
    }
    auto ffmpeg = discover_ffmpeg(settings.base_dir, search_path);
    settings.ffmpeg_path = ffmpeg.value_or("");
    // This changes one flag inside the stored capabilities. The result of probe_capabilities must
    // already be in settings, because assigning it afterwards would overwrite this flag.
    settings.capabilities.has_ffmpeg = ffmpeg.has_value();
    if (!ffmpeg) line(console, "[*] ffmpeg not found. Audio extraction disabled. Install ffmpeg for full forensics.");
    return true;
}

void tidy_after_interruption(const Settings& settings, std::ostream& console) {
    const Leftovers leftovers = tidy_leftovers(settings);
    // A count of zero prints nothing, so a start with nothing to tidy adds no lines.
    if (leftovers.temporaries_removed > 0) {
        line(console, "[*] Removed " + std::to_string(leftovers.temporaries_removed) +
                          " unfinished temporary files left by an earlier run.");
    }
    if (leftovers.uploads_set_aside > 0) {
        line(console, "[*] Moved " + std::to_string(leftovers.uploads_set_aside) +
                          " stored uploads that no evidence names into " +
                          unclaimed_uploads_folder(settings).string() + ".");
    }
}

void print_report(const Settings& settings, std::ostream& console) {
    const Capabilities& flags = settings.capabilities;
    line(console, "");
    for (const char* row : kBanner) line(console, row);
    line(console, std::string("    Metadata Forensics Toolkit ") + kBannerVersion);
    line(console, "    ");
    line(console, "[*] Database: " + settings.db_path.string());
    line(console, std::string("[*] libvips: ") + state(flags.has_imaging) +
                      " | perceptual hashing: " + state(flags.has_perceptual_hash));
    line(console, std::string("[*] OpenCV: ") + state(flags.has_opencv) +
                      " | libavformat: " + state(flags.has_container_meta));
    line(console, std::string("[*] numeric arrays: ") + state(flags.has_numeric) +
                      " | libsndfile: " + state(flags.has_wav_reader));
    line(console, std::string("[*] ffmpeg: ") + (flags.has_ffmpeg ? "OK" : "NOT FOUND (audio analysis disabled)"));
    line(console, std::string("[*] cairo PDF: ") + state(flags.has_pdf));
    line(console, "[*] No file size limit.");
    line(console, "[*] http://" + settings.host + ":" + std::to_string(settings.port));
}

void start_browser_opener(const std::string& address) {
    // The address is captured by copy because the detached thread outlives this call and perhaps
    // the caller's string.
    std::thread([address] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        std::string ignored;
        // The list begins with the program's own name, as argv does. If the start fails, the
        // opener is empty, the loop below is skipped and the thread ends without a message.
        std::optional<ChildProcess> opener = ChildProcess::start("xdg-open", {"xdg-open", address}, &ignored);
        // The opener may stay as long as the browser it started (a $BROWSER
        // run in the foreground): it is waited for, never killed.
        while (opener && !opener->wait_for(std::chrono::hours(24))) {
        }
    }).detach();
}

}  // namespace quill
