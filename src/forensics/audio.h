// The parts of the audio analysis after the extraction: the description of
// the sound's samples (scaling, duration, loudness per second, silence,
// spectral centroid, fingerprint) and the FFmpeg command line of the
// extraction. forensic_audio_analysis strings them together; tests reach the
// description directly with samples chosen to the bit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace quill {

// The audio record with every default, in order.
Json audio_record();

// The arguments after the program name that extract the sound of `file_path`
// into a 16 kHz mono 16-bit WAV at `wav_path`.
std::vector<std::string> audio_extraction_arguments(const std::filesystem::path& file_path,
                                                    const std::filesystem::path& wav_path);

// Sets `duration`, `details`, `spectral_features`, `fingerprint_hash` and the
// silence and frequency flags from the 16-bit samples as read. Throws when
// there are no samples or the rate is not positive.
void describe_sound(const std::vector<std::int16_t>& samples, std::int64_t sample_rate, Json& record);

// The lowercase hexadecimal MD5 of the first 60 energies, each times 1000
// truncated to a 64-bit integer and laid out in 8 little-endian bytes.
std::string energy_fingerprint(const std::vector<double>& energies);

}  // namespace quill
