// The six forensic analyses of one stored file. Each returns its record with
// every default key in order, `flags` first among the shared ones; none ever
// throws: a failure part-way becomes the record's `error` entry (through
// core/analysis), and an absent capability or a file that cannot be opened
// gives the default record.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/json.h"
#include "core/settings.h"

namespace quill {

// Colour, texture and edge signature of the scene (video or image).
Json forensic_scene_analysis(const std::filesystem::path& file_path, std::int64_t evidence_id,
                             const Capabilities& capabilities);

// Similarity of two scene signatures (`color_histogram`, `brightness_avg`,
// `edge_density`; missing entries count as empty or 0), from 0 to 100 with at
// most one decimal. Never throws.
double forensic_scene_compare(const Json& signature_a, const Json& signature_b);

// Steady overlays: logos, watermarks, burned-in text (video).
Json forensic_watermark_detection(const std::filesystem::path& file_path, const Capabilities& capabilities);

// Signs of re-encoding: bit rate per pixel, blockiness, generation estimate (video).
Json forensic_encoding_analysis(const std::filesystem::path& file_path, std::int64_t evidence_id,
                                const Capabilities& capabilities);

// Signs that a screen was filmed or recorded (video).
Json forensic_screen_recording_detection(const std::filesystem::path& file_path, const Capabilities& capabilities);

// Brightness, colour temperature and lighting changes (video or image).
Json forensic_lighting_analysis(const std::filesystem::path& file_path, const Capabilities& capabilities);

// The sound track through FFmpeg: loudness, silence, spectral centroid and
// fingerprint (video). Names its temporary WAV after the evidence id.
Json forensic_audio_analysis(const std::filesystem::path& file_path, std::int64_t evidence_id,
                             const Settings& settings);

}  // namespace quill
