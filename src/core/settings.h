// The settings and capability flags: fixed once at start-up, then only read.
// Every subsystem receives them as a parameter; nothing here is global.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/isolation.h"
#include "core/json.h"

namespace quill {

struct Capabilities {
    bool has_imaging = true;
    bool has_perceptual_hash = true;
    bool has_opencv = true;
    bool has_container_meta = true;
    bool has_pdf = true;
    bool has_numeric = true;
    bool has_wav_reader = true;
    bool has_ffmpeg = false;  // decided by FFmpeg discovery
};

struct Settings {
    std::filesystem::path base_dir;
    std::filesystem::path db_path;
    std::filesystem::path upload_dir;
    std::filesystem::path thumb_dir;
    std::filesystem::path frames_dir;
    std::filesystem::path preview_dir;
    std::filesystem::path export_dir;
    // The command that starts FFmpeg: a full path, or the bare name looked up
    // on the search path at every start. Empty when FFmpeg was not found.
    std::string ffmpeg_path;
    Capabilities capabilities;

    std::string host = "127.0.0.1";
    int port = 7700;  // 0 binds an ephemeral port (tests)
    bool open_browser = true;
    std::chrono::seconds preview_time_limit{600};
    std::chrono::seconds audio_time_limit{120};

    // What a decoder of an uploaded file may cost: the memory it may map (a
    // worker's address space, FFmpeg's), and per job in a worker its
    // processor time and the time the service waits for it.
    std::uint64_t decoder_memory_bytes = std::uint64_t{2} << 30;
    std::chrono::seconds decoder_cpu_time{600};
    std::chrono::seconds decoder_wall_time{600};
    // Set at start-up when worker processes run the analyses of uploaded
    // files; empty, they run in this process.
    JobRunner run_job;
};

// What a job in a worker process needs of the settings (the base folder and
// its paths, FFmpeg, the flags, the time limits and the memory bound) as a
// JSON object, and the settings made from it; a worker never has workers.
Json job_settings_json(const Settings& settings);
Settings job_settings_from_json(const Json& fields);

// The capability flags as a JSON object, and back (a missing flag is off).
Json capabilities_json(const Capabilities& capabilities);
Capabilities capabilities_from_json(const Json& flags);

// Every path setting derived from the base folder, by the rules of core/layout.
Settings settings_for_base(const std::filesystem::path& base_dir);

}  // namespace quill
