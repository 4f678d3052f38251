/*
 * Checks the audio record at two levels. The DescribeSound tests feed samples straight to
 * describe_sound and pin energies, centroid, flags and fingerprint; the AudioAnalysis tests run
 * forensic_audio_analysis on files, with the real FFmpeg or a shell script in its place. Both
 * levels share the expected record for ten silent seconds, so extraction must not change the
 * result. The file tests also look at the WAV file that extraction writes for item 7, which has to
 * be gone afterwards.
 */
#include "forensics/audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "core/layout.h"
#include "forensics/analyses.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::TempDir;

constexpr std::int64_t kRate = 16000;
constexpr const char* kMostlySilent = "Mostly silent (100% silence)";
constexpr const char* kContinuous = "Continuous audio (possible background noise or speech)";
constexpr const char* kLow = "Low-frequency dominant audio (rumble, machinery, male voice)";
constexpr const char* kHigh = "High-frequency dominant audio (hissing, high-pitched sounds)";
constexpr const char* kNoTrack = "No audio track found or audio extraction failed";
// The fingerprint of nine energies of 0.0, expected both from energy_fingerprint directly and
// inside the record of ten silent seconds.
constexpr const char* kSilenceOf72Bytes = "ac3b5a19643ee5816a1df17f2fadaae3";

// `count` samples repeating `pattern`.
std::vector<std::int16_t> repeated(std::vector<std::int16_t> pattern, std::size_t count) {
    std::vector<std::int16_t> samples(count);
    // Wraps around the pattern, which must therefore not be empty; the last repeat may be cut
    // short.
    for (std::size_t index = 0; index < count; ++index) samples[index] = pattern[index % pattern.size()];
    return samples;
}

std::vector<std::int16_t> joined(std::vector<std::int16_t> first, const std::vector<std::int16_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Starts from the empty record because describe_sound fills in the one it is handed, and sets
// has_audio first so that the result can be compared with a record from a file.
Json described(const std::vector<std::int16_t>& samples) {
    Json record = audio_record();
    record["has_audio"] = true;
    describe_sound(samples, kRate, record);
    return record;
}

// Ten seconds give nine energies, not ten: the count is the samples beyond the first second
// divided by the rate, rounded up, here (160000 - 16000) / 16000 = 9.
Json silence_record() {
    return Json{{"has_audio", true},
                {"duration", 10.0},
                {"flags", {kMostlySilent}},
                {"details",
                 {{"sample_rate", kRate},
                  {"samples", 160000},
                  {"energy_profile", std::vector<double>(9, 0.0)},
                  {"silence_percent", 100.0}}},
                {"spectral_features", Json::object()},
                {"fingerprint_hash", kSilenceOf72Bytes}};
}

TEST(DescribeSound, TenSecondsOfDigitalSilence) {
    EXPECT_EQ(described(std::vector<std::int16_t>(160000, 0)), silence_record());
}

TEST(DescribeSound, AToneOverAConstantLevel) {
    // 3000, 1000, -1000, 1000 is scaled by 3000 into 1/3 + (2/3) cos(pi i / 2):
    // equal magnitudes at 0 Hz and at 4000 Hz put the centroid at 2000 Hz; each
    // second's RMS is sqrt(1/3).
    const Json expected{
        {"has_audio", true},
        {"duration", 2.5},
        {"flags", {kContinuous}},
        {"details",
         {{"sample_rate", kRate}, {"samples", 40000}, {"energy_profile", {0.5774, 0.5774}}, {"silence_percent", 0.0}}},
        {"spectral_features", {{"centroid_hz", 2000.0}}},
        {"fingerprint_hash", "f3f9cf5c0ea9e35923e85e5806a9d65a"}};
    // 40000 samples are 2.5 seconds, and (40000 - 16000) / 16000 = 1.5 rounds up to the two
    // energies expected.
    EXPECT_EQ(described(repeated({3000, 1000, -1000, 1000}, 40000)), expected);
}

TEST(DescribeSound, EnergiesCentroidsAndFlags) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        Json energies;
        Json centroid;  // null: none
        std::vector<std::string> flags;
    };
    // The lengths walk around the edges of the energy count: 16000 samples give none, 32000 still
    // one, and 32004 two. Samples are scaled by their peak, so 1000, -1000 has an RMS of 1.0,
    // while 0, 1000, 0, -1000 has sqrt(1/2), or 0.7071. The first pattern repeats every two
    // samples, which is 8000 Hz at this rate, the second every four, which is 4000 Hz.
    const Case cases[] = {
        {"at most one second", repeated({1000, -1000}, 16000), Json::array(), nullptr, {}},
        {"1.5 s", repeated({1000, -1000}, 24000), {1.0}, 8000.0, {kContinuous, kHigh}},
        {"exactly 2 s", repeated({1000, -1000}, 32000), {1.0}, 8000.0, {kContinuous, kHigh}},
        {"four samples past 2 s", repeated({0, 1000, 0, -1000}, 32004), {0.7071, 0.7071}, 4000.0, {kContinuous, kHigh}},
        {"10 s of a constant level", repeated({500}, 160000), std::vector<double>(9, 1.0), 0.0, {kContinuous, kLow}},
        {"4000 Hz", repeated({0, 1000, 0, -1000}, 48000), {0.7071, 0.7071}, 4000.0, {kContinuous, kHigh}},
        // Only the first five seconds enter the spectrum: the level after them
        // would pull the centroid down.
        {"4000 Hz, then a level",
         joined(repeated({0, 1000, 0, -1000}, 80000), repeated({1000}, 16001)),
         {0.7071, 0.7071, 0.7071, 0.7071, 0.7071, 1.0},
         4000.0,
         {kContinuous, kHigh}},
        // Nothing above 0: no scaling, energies in raw units, nothing silent.
        {"negative level", repeated({-1000}, 40000), {1000.0, 1000.0}, 0.0, {kContinuous, kLow}},
    };
    for (const Case& c : cases) {
        const Json record = described(c.samples);
        EXPECT_EQ(record["details"]["energy_profile"], c.energies) << c.name;
        const Json& features = record["spectral_features"];
        // Without a centroid the features stay an empty object, not an object holding null.
        const Json expected_features = c.centroid.is_null() ? Json::object() : Json{{"centroid_hz", c.centroid}};
        EXPECT_EQ(features, expected_features) << c.name;
        EXPECT_EQ(record["flags"], Json(c.flags)) << c.name;
        // A share of silence needs at least one energy, so the key is absent when there is none.
        EXPECT_EQ(record["details"].contains("silence_percent"), !c.energies.empty()) << c.name;
        // Without energies the fingerprint is an empty string; otherwise it has 32 characters.
        EXPECT_EQ(record["fingerprint_hash"].get<std::string>().size(), c.energies.empty() ? 0u : 32u) << c.name;
    }
}

TEST(DescribeSound, SilenceSharesOnTheThresholdsRaiseNoFlag) {
    // Eleven seconds give ten energies; the silent ones come first, so the
    // centroid is taken over silence and loud seconds alike.
    for (const auto& [silent_seconds, percent] : {std::pair{8, 80.0}, std::pair{1, 10.0}}) {
        const auto samples = joined(std::vector<std::int16_t>(silent_seconds * kRate, 0),
                                    repeated({1000, -1000}, (11 - silent_seconds) * kRate));
        const Json record = described(samples);
        EXPECT_EQ(record["details"]["silence_percent"], percent) << silent_seconds;
        for (const std::string flag : record["flags"]) {
            // The shortened word matches both "silent" and "silence".
            EXPECT_EQ(flag.find("silen"), std::string::npos) << flag;
            EXPECT_NE(flag, kContinuous);
        }
    }
}

// An empty recording throws instead of leaving a record that looks finished.
TEST(DescribeSound, NoSamplesIsAFailure) {
    Json record = audio_record();
    EXPECT_THROW(describe_sound({}, kRate, record), std::runtime_error);
}

TEST(EnergyFingerprint, OnlyTheFirstSixtyEnergiesCount) {
    EXPECT_EQ(energy_fingerprint(std::vector<double>(9, 0.0)), kSilenceOf72Bytes);
    // The same value as in the tone test above, so the fingerprint there is taken over energies
    // already rounded to four decimals.
    EXPECT_EQ(energy_fingerprint({0.5774, 0.5774}), "f3f9cf5c0ea9e35923e85e5806a9d65a");
    EXPECT_EQ(energy_fingerprint({1000.0, 1000.0}), "15098f766d5dddc7edbf42cc18488f2e");
    std::vector<double> sixty(60, 0.25);
    std::vector<double> longer = sixty;
    // Energies 61 and 62 differ from the rest, yet must not change the result; one energy fewer
    // than sixty must.
    longer.insert(longer.end(), {0.5, 0.75});
    EXPECT_EQ(energy_fingerprint(sixty), energy_fingerprint(longer));
    EXPECT_NE(energy_fingerprint(sixty), energy_fingerprint(std::vector<double>(59, 0.25)));
}

// Writes 16 kHz 16-bit samples as a WAV file (interleaved when `channels` is above 1).
std::filesystem::path write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                                int channels = 1) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    // libsndfile counts frames, which hold one sample per channel: 64000 samples in two channels
    // are 32000 frames.
    const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
    EXPECT_EQ(sf_writef_short(file, samples.data(), frames), frames);
    // The file has to be closed before another reader opens it, so that its header and data are
    // complete.
    sf_close(file);
    return path;
}

// Members are initialised in the order written: the settings need the folder, and the WAV path
// needs the settings. Keep that order when adding one.
class AudioAnalysis : public ::testing::Test {
protected:
    TempDir folder;
    Settings settings = testing::settings_in(folder.path(), testing::all_capabilities());
    // Where the extracted sound of item 7 goes. The number must match the one passed in analyse,
    // or the checks that this file is gone would look at the wrong path.
    std::filesystem::path wav = audio_wav_path(settings, 7);

    Json analyse(const std::filesystem::path& file) { return forensic_audio_analysis(file, 7, settings); }

    // A program in FFmpeg's place running `body` (its last argument is the output).
    void use_fake_ffmpeg(const std::string& body) {
        // The loop in front runs through the arguments and leaves the last one, the output path,
        // in $last for the body.
        settings.ffmpeg_path =
            testing::write_script(folder.path() / "fake-ffmpeg", "for last; do :; done\n" + body).string();
    }

    // Takes the record by value, so the caller's copy stays as it was.
    Json with(Json record, const char* key, Json value) {
        record[key] = std::move(value);
        return record;
    }
};

TEST_F(AudioAnalysis, TenSecondsOfSilenceThroughFfmpeg) {
    const auto input = write_wav(folder.path() / "silence.wav", std::vector<std::int16_t>(160000, 0));
    // The whole record must equal the one from raw samples, fingerprint included.
    EXPECT_EQ(analyse(input), silence_record());
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(AudioAnalysis, AVideoWithASineTone) {
    testing::ClipOptions options;
    options.audio = true;
    options.frames = 75;  // three seconds
    const Json record = analyse(testing::make_clip(folder.path(), "tone.mp4", options));
    EXPECT_EQ(record["has_audio"], true);
    EXPECT_NEAR(record["duration"].get<double>(), 3.0, 0.1);
    EXPECT_EQ(record["details"]["sample_rate"], kRate);
    EXPECT_EQ(record["details"]["energy_profile"].size(), 2u);
    // AAC overshoots the tone's peak, so the scaled RMS stays below sqrt(1/2).
    for (const double energy : record["details"]["energy_profile"]) EXPECT_GT(energy, 0.3);
    EXPECT_EQ(record["details"]["silence_percent"], 0.0);
    // Pins the first flag alone and leaves open whether one about the frequency follows.
    EXPECT_EQ(record["flags"].front(), kContinuous);
    EXPECT_EQ(record["fingerprint_hash"].get<std::string>().size(), 32u);
    EXPECT_FALSE(record.contains("error"));
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(AudioAnalysis, AVideoWithoutSound) {
    const auto clip = testing::make_clip(folder.path(), "mute.mp4", testing::ClipOptions{});
    // A missing track is a flag on an otherwise empty record, not an error.
    EXPECT_EQ(analyse(clip), with(audio_record(), "flags", {kNoTrack}));
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(AudioAnalysis, RunsFfmpegWithExactlyTheseArguments) {
    const auto input = folder.path() / "clip.mp4";
    const auto record = folder.path() / "arguments.txt";
    // Writes one argument per line, so the comparison below covers their order and number as well
    // as their values.
    use_fake_ffmpeg("for a; do echo \"$a\"; done > \"" + record.string() + "\"");
    analyse(input);
    EXPECT_EQ(testing::read_file(record),
              "-i\n" + input.string() + "\n-vn\n-acodec\npcm_s16le\n-ar\n16000\n-ac\n1\n-y\n" + wav.string() + "\n");
}

TEST_F(AudioAnalysis, OutcomesOfTheExtraction) {
    const auto input = folder.path() / "clip.mp4";
    const auto stereo = write_wav(folder.path() / "stereo.wav", std::vector<std::int16_t>(64000, 1000), 2);
    struct Case {
        const char* name;
        std::string body;
        // Null stands for an analysis that began and then failed, which is checked field by field
        // because the error text is not pinned.
        Json expected;
    };
    // The size of the output decides, not the exit status: 99 bytes count as no track, 100 bytes
    // are read as a WAV file. Two channels are refused although the file itself is valid.
    const Case cases[] = {
        {"99 bytes", "head -c 99 /dev/zero > \"$last\"", with(audio_record(), "flags", {kNoTrack})},
        {"a failing exit status, no output", "exit 1", with(audio_record(), "flags", {kNoTrack})},
        // 100 bytes or more are analysed whatever the exit status; these are no WAV.
        {"100 bytes that are no WAV", "head -c 100 /dev/zero > \"$last\"; exit 1", nullptr},
        {"a WAV of two channels", "cp \"" + stereo.string() + "\" \"$last\"", nullptr},
    };
    for (const Case& c : cases) {
        use_fake_ffmpeg(c.body);
        const Json record = analyse(input);
        if (c.expected.is_null()) {
            EXPECT_EQ(record["has_audio"], true) << c.name;
            EXPECT_EQ(record["flags"], Json::array()) << c.name;
            EXPECT_TRUE(record.contains("error")) << c.name;
            // The error comes after the other fields of the record.
            EXPECT_EQ(record.back(), record["error"]) << c.name;
        } else {
            EXPECT_EQ(record, c.expected) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(wav)) << c.name;
    }
}

TEST_F(AudioAnalysis, AnFfmpegThatNeverEndsIsStoppedAndItsOutputRemoved) {
    // The 500 bytes are enough to be analysed, so the flag shows that the time limit takes
    // precedence. With exec the sleep replaces the shell, and stopping the process stops the sleep
    // too.
    use_fake_ffmpeg("head -c 500 /dev/zero > \"$last\"\nexec sleep 300");
    settings.audio_time_limit = std::chrono::seconds(1);
    EXPECT_EQ(analyse(folder.path() / "clip.mp4"),
              with(audio_record(), "flags", {"Audio extraction timed out (file may be very large)"}));
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(AudioAnalysis, AnFfmpegThatCannotStartIsAnError) {
    settings.ffmpeg_path = (folder.path() / "no-such-ffmpeg").string();
    const Json record = analyse(folder.path() / "clip.mp4");
    // The failure comes before any sound is found, so has_audio stays false, unlike in the cases
    // where an extracted file could not be read.
    EXPECT_EQ(record["has_audio"], false);
    EXPECT_EQ(record["flags"], Json::array());
    EXPECT_TRUE(record.contains("error"));
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(AudioAnalysis, Capabilities) {
    const auto input = write_wav(folder.path() / "silence.wav", std::vector<std::int16_t>(160000, 0));
    // Put back before the next change, so that one capability is missing at a time.
    Settings original = settings;
    settings.capabilities.has_ffmpeg = false;
    EXPECT_EQ(analyse(input), with(audio_record(), "flags", {"ffmpeg not installed, audio analysis unavailable"}));
    settings = original;
    settings.capabilities.has_numeric = false;
    // Without the numeric part the record stays empty and carries no flag to say why.
    EXPECT_EQ(analyse(input), audio_record());
    settings = original;
    settings.capabilities.has_wav_reader = false;
    // Sound is reported as present but not described, and the extracted file is still removed.
    EXPECT_EQ(analyse(input), with(audio_record(), "has_audio", true));
    EXPECT_FALSE(std::filesystem::exists(wav));
}

}  // namespace
}  // namespace quill
