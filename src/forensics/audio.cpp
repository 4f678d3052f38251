// The audio analysis: FFmpeg extracts the sound of a video into a temporary
// 16 kHz mono WAV, which is described (duration, loudness per second,
// silence, spectral centroid) and fingerprinted for sound matching. The
// temporary WAV never outlives the analysis, whatever happens; nothing else
// is written. It never throws.
#include "forensics/audio.h"

#include <openssl/evp.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/analysis.h"
#include "core/layout.h"
#include "forensics/analyses.h"
#include "media/ffmpeg.h"
#include "media/video_capture.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// A WAV this small holds no sound: FFmpeg found no audio stream.
constexpr std::uintmax_t kLeastSoundSize = 100;
// Compared with the RMS of one second after scaling, so silence is relative to the loudest sample:
// 0.01 is a hundredth of that peak.
constexpr double kSilentEnergy = 0.01;
constexpr double kMostlySilentPercent = 80;
constexpr double kContinuousPercent = 10;
// The centroid is taken over the first seconds only.
constexpr std::int64_t kSpectrumSeconds = 5;
constexpr double kLowFrequencyHz = 500;
constexpr double kHighFrequencyHz = 3000;
// One energy stands for one second, so sounds that agree over their first 60 counted seconds share
// a fingerprint, whatever follows.
constexpr std::size_t kFingerprintEnergies = 60;
constexpr double kFingerprintScale = 1000;

// Removes the temporary WAV when the analysis ends, by any path. A failure to
// remove it is ignored: the next analysis of the item overwrites it.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
    // A copy would remove the file when it ended, while the other object still relied on it.
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the program.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

struct Sound {
    std::vector<std::int16_t> samples;
    std::int64_t sample_rate = 0;
};

// Reads the whole WAV into memory and throws on any mismatch, which run_analysis turns into the
// record's `error` entry. The file is closed on return, before the caller's RemovedAtEnd deletes
// it.
Sound read_sound(const std::filesystem::path& path) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    // With no open file to ask, a null handle makes sf_strerror describe the last failed open.
    if (!file) throw std::runtime_error(failure_sentence("The extracted sound cannot be read", sf_strerror(nullptr)));
    // The buffer below has one sample per frame. With two channels sf_readf_short would write
    // twice that many and run past its end.
    if (info.channels != 1) {
        throw std::runtime_error("The extracted sound has " + std::to_string(info.channels) +
                                 " channels instead of one.");
    }
    Sound sound{std::vector<std::int16_t>(static_cast<std::size_t>(info.frames)), info.samplerate};
    const sf_count_t read = sf_readf_short(file.get(), sound.samples.data(), info.frames);
    if (read != info.frames) throw std::runtime_error("The extracted sound ends before its last sample.");
    return sound;
}

// The samples stay 16-bit, a quarter of their size as reals (an hour of sound
// is 115 MB); each is scaled where it is used, giving the same value as a
// scaled copy would hold.
struct ScaledSamples {
    // Only a reference, so the vector must outlive this view and keep its size.
    const std::vector<std::int16_t>& samples;
    double scale;  // 1 when the samples are not scaled
    double operator[](std::size_t index) const { return static_cast<double>(samples[index]) / scale; }
};

double chunk_rms(const ScaledSamples& samples, std::size_t first, std::size_t count) {
    double squares = 0;
    for (std::size_t index = first; index < first + count; ++index) squares += samples[index] * samples[index];
    return std::sqrt(squares / static_cast<double>(count));
}

// The magnitude-weighted mean frequency of the segment's real spectrum, or
// none when every magnitude is 0.
std::optional<double> spectral_centroid(const ScaledSamples& samples, std::size_t length, std::int64_t sample_rate) {
    cv::Mat segment(1, static_cast<int>(length), CV_64F);
    for (std::size_t index = 0; index < length; ++index)
        segment.at<double>(0, static_cast<int>(index)) = samples[index];
    cv::Mat spectrum;
    cv::dft(segment, spectrum, cv::DFT_COMPLEX_OUTPUT);
    double magnitudes = 0;
    double weighted = 0;
    // The transform of real samples mirrors its lower half in the upper, so bins past length / 2
    // would only pull the mean upwards. With 80000 samples at 16000 Hz a bin spans 0.2 Hz, and bin
    // 2200 stands for 440 Hz.
    for (std::size_t k = 0; k <= length / 2; ++k) {
        const cv::Vec2d bin = spectrum.at<cv::Vec2d>(0, static_cast<int>(k));
        const double magnitude = std::hypot(bin[0], bin[1]);
        const double frequency =
            static_cast<double>(k) * static_cast<double>(sample_rate) / static_cast<double>(length);
        magnitudes += magnitude;
        weighted += frequency * magnitude;
    }
    // Avoids dividing by 0 for a segment of zeros; written as a negation, it also refuses a NaN
    // sum.
    if (!(magnitudes > 0)) return std::nullopt;
    return weighted / magnitudes;
}

}  // namespace

// Later steps assign to these existing keys, which keeps their order, and a step that does not run
// leaves its default in place.
Json audio_record() {
    return Json{
        {"has_audio", false},
        {"duration", 0},
        {"flags", Json::array()},
        {"details", Json::object()},
        {"spectral_features", Json::object()},
        {"fingerprint_hash", ""},
    };
}

std::vector<std::string> audio_extraction_arguments(const std::filesystem::path& file_path,
                                                    const std::filesystem::path& wav_path) {
    // "-ac 1" and "pcm_s16le" give the single 16-bit channel read_sound expects, "-vn" drops the
    // picture, and "-y" lets FFmpeg overwrite a WAV left by an earlier run.
    return {"-i", file_path.string(), "-vn", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "1",
            "-y", wav_path.string()};
}

// Hashes the energies as 8-byte integers in thousandths: 0.25 becomes 250, the bytes FA 00 00 00
// 00 00 00 00. Changing the scale, the count or the byte order changes the digest, so new
// fingerprints would no longer match ones computed before.
std::string energy_fingerprint(const std::vector<double>& energies) {
    const std::size_t count = std::min(energies.size(), kFingerprintEnergies);
    std::vector<unsigned char> bytes;
    bytes.reserve(count * 8);
    for (std::size_t index = 0; index < count; ++index) {
        const auto value = static_cast<std::uint64_t>(truncate_to_integer(energies[index] * kFingerprintScale));
        // Lowest byte first by shifting, so the digest does not depend on the machine's own byte
        // order.
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("The fingerprint's MD5 digest could not be computed.");
    }
    return to_hex(digest, length);
}

// Fills the record step by step, so what was set before a failure stays in it.
void describe_sound(const std::vector<std::int16_t>& sound, std::int64_t sample_rate, Json& record) {
    // Both checks must come first: an empty sound has no smallest or largest sample to read, and a
    // rate of 0 would keep the chunk loop below from advancing.
    if (sound.empty()) throw std::runtime_error("The extracted sound holds no samples.");
    if (sample_rate <= 0) throw std::runtime_error("The extracted sound has no sample rate.");
    const auto [smallest, largest] = std::minmax_element(sound.begin(), sound.end());
    // Scaling brings the samples into [-1, 1]; a sound with nothing above 0
    // keeps its raw 16-bit values.
    const double scale =
        *largest > 0 ? std::max(std::abs(static_cast<double>(*largest)), std::abs(static_cast<double>(*smallest)))
                     : 1.0;
    const ScaledSamples samples{sound, scale};

    const auto count = static_cast<std::int64_t>(sound.size());
    record["duration"] = round_half_even(static_cast<double>(count) / static_cast<double>(sample_rate), 2);
    Json& details = record["details"];
    details["sample_rate"] = sample_rate;
    details["samples"] = count;

    // A chunk counts only when at least one sample follows it.
    std::vector<double> energies;
    // At 16000 Hz, 48000 samples give two chunks and 48001 give three. A sound of one second or
    // less gives none, and so no silence figure and no fingerprint.
    for (std::int64_t first = 0; first < count - sample_rate; first += sample_rate) {
        energies.push_back(round_half_even(
            chunk_rms(samples, static_cast<std::size_t>(first), static_cast<std::size_t>(sample_rate)), 4));
    }
    details["energy_profile"] = energies;

    if (!energies.empty()) {
        const auto silent =
            std::count_if(energies.begin(), energies.end(), [](double energy) { return energy < kSilentEnergy; });
        const double silence = static_cast<double>(silent) / static_cast<double>(energies.size()) * 100;
        details["silence_percent"] = round_half_even(silence, 1);
        // The unrounded share is compared: nine silent seconds of ten give 90 and the first flag,
        // while values from 10 to 80, both included, give neither.
        if (silence > kMostlySilentPercent) {
            record["flags"].push_back("Mostly silent (" + format_fixed(silence, 0) + "% silence)");
        } else if (silence < kContinuousPercent) {
            record["flags"].push_back("Continuous audio (possible background noise or speech)");
        }
    }

    if (count > sample_rate) {
        // Caps the transform at 80000 samples for 16000 Hz, whatever the length of the sound.
        const std::int64_t spectrum_length = std::min(count, kSpectrumSeconds * sample_rate);
        // A silent segment has no centroid; the key is then left out instead of being set to 0.
        if (const auto centroid = spectral_centroid(samples, static_cast<std::size_t>(spectrum_length), sample_rate)) {
            record["spectral_features"]["centroid_hz"] = round_half_even(*centroid, 1);
            if (*centroid < kLowFrequencyHz) {
                record["flags"].push_back("Low-frequency dominant audio (rumble, machinery, male voice)");
            } else if (*centroid > kHighFrequencyHz) {
                record["flags"].push_back("High-frequency dominant audio (hissing, high-pitched sounds)");
            }
        }
    }

    if (!energies.empty()) record["fingerprint_hash"] = energy_fingerprint(energies);
}

Json forensic_audio_analysis(const std::filesystem::path& file_path, std::int64_t evidence_id,
                             const Settings& settings) {
    Json record = audio_record();
    const Capabilities& capabilities = settings.capabilities;
    // Tested before has_numeric, so a missing FFmpeg is named in the flags, whereas a missing
    // numeric capability returns the plain default record.
    if (!capabilities.has_ffmpeg) {
        record["flags"].push_back("ffmpeg not installed, audio analysis unavailable");
        return record;
    }
    if (!capabilities.has_numeric) return record;

    run_analysis(record, FailureNote::error_entry, [&](Json& result) {
        const std::filesystem::path wav_path = audio_wav_path(settings, evidence_id);
        // Made before FFmpeg starts, so a partial WAV is also removed after a timeout or an
        // exception.
        const RemovedAtEnd removal(wav_path);
        const FfmpegRun run = run_ffmpeg(settings, audio_extraction_arguments(file_path, wav_path),
                                         settings.audio_time_limit, wav_path, kLeastSoundSize);
        // A video without sound and a timeout are reported as flags with has_audio still false; an
        // FFmpeg that did not start throws, so that it appears under `error`.
        switch (run.outcome) {
            case FfmpegOutcome::produced:
                break;
            case FfmpegOutcome::no_output:
                result["flags"].push_back("No audio track found or audio extraction failed");
                return;
            case FfmpegOutcome::timed_out:
                result["flags"].push_back("Audio extraction timed out (file may be very large)");
                return;
            case FfmpegOutcome::not_started:
                throw std::runtime_error(run.error.empty() ? "FFmpeg could not be started." : run.error);
        }
        // Set before the WAV is read, so the record still reports sound when there is no reader or
        // when reading fails.
        result["has_audio"] = true;
        if (!capabilities.has_wav_reader) return;
        Sound sound = read_sound(wav_path);
        describe_sound(sound.samples, sound.sample_rate, result);
    });
    return record;
}

}  // namespace quill
