#include "ingest/video_metadata.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "core/analysis.h"
#include "media/video_capture.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// Where each container key of the vocabulary comes from in libavformat.
enum class Source {
    duration,           // AVFormatContext.duration, else the longest stream duration
    video_width,        // codecpar.width of the first video stream (cover pictures excluded)
    video_height,       // codecpar.height of that stream
    creation_time,      // the container's "creation_time" tag, else the first stream's
    format_tag,         // the container tag named in the row
    video_codec,        // codec name of the first video stream
    bit_rate,           // AVFormatContext.bit_rate, else file size * 8 / duration
    audio_codec,        // codec name of the first audio stream
    audio_sample_rate,  // codecpar.sample_rate of that stream
    audio_channels,     // channel count and layout of that stream
};

struct VocabularyRow {
    const char* key;  // the container key, as the metadata record reads it
    Source source;
    const char* tag;  // the libavformat tag, for rows that read a tag
};

// The container-key vocabulary. Text forms are chosen so that the record's
// number readings give true values: "{n} pixels" for the first-token reading
// of width and height, "{n} bit/s" and "{n} Hz" for the digits-only reading of
// bit_rate and sample_rate (a rate written as "1.5 Mbit/sec" would read as 15).
// duration is "{minutes}:{seconds:05.2f}" like the stream stage's Duration;
// dates are as libavformat reports them (ISO 8601, UTC for creation_time);
// codecs are libavcodec's short names ("h264", "aac"); channel is the count
// with the layout when one is known ("2 (stereo)"). A row whose source the
// file does not carry gives no item. Every tag that no row reads is kept
// under its own key: container tags as they are named (a phone's make, model
// and location among them), stream tags under "{kind}." or "{kind}{n}."
// ("video.handler_name", "audio2.language").
constexpr std::array<VocabularyRow, 13> kContainerVocabulary{{
    {"duration", Source::duration, nullptr},
    {"width", Source::video_width, nullptr},
    {"height", Source::video_height, nullptr},
    {"creation_date", Source::creation_time, "creation_time"},
    {"date_time_original", Source::format_tag, "date"},
    {"compression", Source::video_codec, nullptr},
    {"encoder", Source::format_tag, "encoder"},
    {"comment", Source::format_tag, "comment"},
    {"producer", Source::format_tag, "encoded_by"},
    {"bit_rate", Source::bit_rate, nullptr},
    {"audio_compression", Source::audio_codec, nullptr},
    {"sample_rate", Source::audio_sample_rate, nullptr},
    {"channel", Source::audio_channels, nullptr},
}};

// Container keys that the record reads besides the vocabulary's own. A tag of
// the file that bears one of these names (or a vocabulary key) is kept under
// "tag.{name}", so that no tag can pose as a measured value.
constexpr std::array<const char*, 5> kOtherReadKeys{
    "last_modification", "video_compression", "codec", "format_version", "audio_codec",
};

// VIDEO_FIELD_EXPLAIN: field key to explanation.
struct Explanation {
    const char* key;
    const char* text;
};
constexpr std::array<Explanation, 13> kVideoFieldExplain{{
    {"duration", "Total length of the video"},
    {"width", "Video frame width in pixels"},
    {"height", "Video frame height in pixels"},
    {"fps", "Frames per second (playback speed)"},
    {"codec", "Video compression format"},
    {"bitrate", "Data rate (higher = better quality, larger file)"},
    {"frame_count", "Total number of frames in the video"},
    {"audio_codec", "Audio compression format"},
    {"audio_channels", "Audio channels (1=mono, 2=stereo)"},
    {"audio_sample_rate", "Audio samples per second"},
    {"creation_date", "When the video was originally created"},
    {"comment", "Embedded comment or description"},
    {"encoder", "Software/hardware that encoded this video"},
}};

// Which row explains which display key, in the order the pairs are made.
struct PairRule {
    const char* display_key;
    const char* explain_key;
};
constexpr std::array<PairRule, 7> kContainerPairs{{
    {"Duration", "duration"},
    {"Codec", "codec"},
    {"Bitrate", "bitrate"},
    {"Encoder", "encoder"},
    {"Comment", "comment"},
    {"AudioCodec", "audio_codec"},
    {"AudioChannels", "audio_channels"},
}};

constexpr const char* kNoContainerMetadata = "No container metadata found -- video metadata may have been stripped";
constexpr const char* kNoDates = "No date information in video container -- timestamps may have been removed";
constexpr const char* kMinimalMetadata = "Minimal container metadata -- video may have been re-encoded to strip data";

// How much is read to recognise the container and to find its streams.
// Headers of real files sit in the first few megabytes (or are reached by a
// seek); the wall-clock bound stops a hostile file that makes the demuxer
// read on and on. The probe size also bounds the packets read for the stream
// information, whose analysis duration is libavformat's own default, as for
// the ffprobe program.
constexpr const char* kFormatProbeSize = "1048576";
constexpr const char* kProbeSize = "5000000";
constexpr std::chrono::seconds kContainerReadLimit{10};

const char* explanation_of(const char* key) {
    for (const Explanation& row : kVideoFieldExplain) {
        if (std::strcmp(row.key, key) == 0) return row.text;
    }
    return "";
}

Json explanation_pair(const std::string& value, const char* explain_key) {
    return Json{{"value", value}, {"explanation", explanation_of(explain_key)}};
}

bool same_name(const char* first, const std::string& second) { return ::strcasecmp(first, second.c_str()) == 0; }

bool is_reserved_key(const std::string& key) {
    for (const VocabularyRow& row : kContainerVocabulary) {
        if (same_name(row.key, key)) return true;
    }
    for (const char* other : kOtherReadKeys) {
        if (same_name(other, key)) return true;
    }
    return false;
}

bool is_read_by_vocabulary(const std::string& tag) {
    for (const VocabularyRow& row : kContainerVocabulary) {
        if (row.tag != nullptr && same_name(row.tag, tag)) return true;
    }
    return false;
}

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatInput = std::unique_ptr<AVFormatContext, InputCloser>;

int past_deadline(void* opaque) {
    const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(opaque);
    return std::chrono::steady_clock::now() > *deadline ? 1 : 0;
}

// Opens the file and reads its headers.
FormatInput open_headers(const std::filesystem::path& file_path,
                         const std::chrono::steady_clock::time_point* deadline) {
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) return nullptr;
    context->interrupt_callback.callback = past_deadline;
    context->interrupt_callback.opaque = const_cast<std::chrono::steady_clock::time_point*>(deadline);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "probesize", kProbeSize, 0);
    av_dict_set(&options, "formatprobesize", kFormatProbeSize, 0);
    // On failure avformat_open_input frees the context itself.
    const int failure = avformat_open_input(&context, file_path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (failure < 0) return nullptr;
    return FormatInput(context);
}

const AVStream* first_stream(const AVFormatContext& context, AVMediaType type) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream* stream = context.streams[i];
        if (stream->codecpar->codec_type != type) continue;
        if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
        return stream;
    }
    return nullptr;
}

std::optional<std::int64_t> duration_microseconds(const AVFormatContext& context) {
    if (context.duration != AV_NOPTS_VALUE && context.duration > 0) return context.duration;
    std::int64_t longest = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream* stream = context.streams[i];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || stream->time_base.num <= 0 ||
            stream->time_base.den <= 0) {
            continue;
        }
        longest = std::max(longest, av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q));
    }
    if (longest <= 0) return std::nullopt;
    return longest;
}

std::optional<std::string> tag_text(const AVDictionary* dictionary, const char* name) {
    const AVDictionaryEntry* entry = av_dict_get(dictionary, name, nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) return std::nullopt;
    return std::string(entry->value);
}

std::optional<std::string> codec_name(const AVStream* stream) {
    if (stream == nullptr || stream->codecpar->codec_id == AV_CODEC_ID_NONE) return std::nullopt;
    return std::string(avcodec_get_name(stream->codecpar->codec_id));
}

std::optional<std::string> channel_text(const AVStream* stream) {
    if (stream == nullptr) return std::nullopt;
    const AVChannelLayout& layout = stream->codecpar->ch_layout;
    if (layout.nb_channels <= 0) return std::nullopt;
    std::string text = std::to_string(layout.nb_channels);
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char description[128] = {};
        if (av_channel_layout_describe(&layout, description, sizeof description) > 0) {
            text += std::string(" (") + description + ")";
        }
    }
    return text;
}

std::optional<std::string> vocabulary_text(const VocabularyRow& row, const AVFormatContext& context,
                                           const std::filesystem::path& file_path) {
    const AVStream* video = first_stream(context, AVMEDIA_TYPE_VIDEO);
    const AVStream* audio = first_stream(context, AVMEDIA_TYPE_AUDIO);
    switch (row.source) {
        case Source::duration: {
            auto micros = duration_microseconds(context);
            if (!micros) return std::nullopt;
            return format_minutes_seconds(static_cast<double>(*micros) / AV_TIME_BASE);
        }
        case Source::video_width:
            if (video == nullptr || video->codecpar->width <= 0) return std::nullopt;
            return std::to_string(video->codecpar->width) + " pixels";
        case Source::video_height:
            if (video == nullptr || video->codecpar->height <= 0) return std::nullopt;
            return std::to_string(video->codecpar->height) + " pixels";
        case Source::creation_time: {
            if (auto text = tag_text(context.metadata, row.tag)) return text;
            for (unsigned i = 0; i < context.nb_streams; ++i) {
                if (auto text = tag_text(context.streams[i]->metadata, row.tag)) return text;
            }
            return std::nullopt;
        }
        case Source::format_tag:
            return tag_text(context.metadata, row.tag);
        case Source::video_codec:
            return codec_name(video);
        case Source::bit_rate: {
            std::int64_t bits_per_second = context.bit_rate;
            if (bits_per_second <= 0) {
                std::error_code failure;
                const auto size = std::filesystem::file_size(file_path, failure);
                auto micros = duration_microseconds(context);
                if (failure || !micros) return std::nullopt;
                const double rate = static_cast<double>(size) * 8.0 * AV_TIME_BASE / static_cast<double>(*micros);
                bits_per_second = truncate_to_integer(rate);
            }
            if (bits_per_second <= 0) return std::nullopt;
            return std::to_string(bits_per_second) + " bit/s";
        }
        case Source::audio_codec:
            return codec_name(audio);
        case Source::audio_sample_rate:
            if (audio == nullptr || audio->codecpar->sample_rate <= 0) return std::nullopt;
            return std::to_string(audio->codecpar->sample_rate) + " Hz";
        case Source::audio_channels:
            return channel_text(audio);
    }
    return std::nullopt;
}

void add_other_tags(std::vector<ContainerItem>& items, const AVDictionary* dictionary, const std::string& prefix,
                    bool skip_vocabulary_tags) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (entry->key == nullptr || entry->value == nullptr) continue;
        std::string key = entry->key;
        if (skip_vocabulary_tags && is_read_by_vocabulary(key)) continue;
        if (prefix.empty() && is_reserved_key(key)) key = "tag." + key;
        items.push_back({prefix + key, entry->value});
    }
}

std::string stream_prefix(const AVStream& stream, std::array<int, AVMEDIA_TYPE_NB + 1>& seen) {
    const AVMediaType type = stream.codecpar->codec_type;
    const int slot = type >= 0 && type < AVMEDIA_TYPE_NB ? type : AVMEDIA_TYPE_NB;
    const char* kind = type >= 0 && type < AVMEDIA_TYPE_NB ? av_get_media_type_string(type) : nullptr;
    const int number = ++seen[slot];
    std::string prefix = kind != nullptr ? kind : "stream";
    if (number > 1) prefix += std::to_string(number);
    return prefix + ".";
}

// The items that the container's present state gives.
std::vector<ContainerItem> items_of(const AVFormatContext& context, const std::filesystem::path& file_path) {
    std::vector<ContainerItem> items;
    for (const VocabularyRow& row : kContainerVocabulary) {
        if (auto text = vocabulary_text(row, context, file_path)) items.push_back({row.key, std::move(*text)});
    }
    add_other_tags(items, context.metadata, "", true);
    std::array<int, AVMEDIA_TYPE_NB + 1> seen{};
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        add_other_tags(items, stream.metadata, stream_prefix(stream, seen), false);
    }
    return items;
}

// What the headers declare outranks what the stream information estimates
// (a duration or bit rate measured from packets): the probed items come in
// their own order, a key the headers gave keeps the headers' text, and a key
// that only the headers gave is kept at the end.
std::vector<ContainerItem> with_declared_values(std::vector<ContainerItem> declared,
                                                std::vector<ContainerItem> probed) {
    std::map<std::string, std::string> declared_text;
    for (const ContainerItem& item : declared) declared_text[item.key] = item.text;
    std::set<std::string> probed_keys;
    for (ContainerItem& item : probed) {
        probed_keys.insert(item.key);
        if (auto found = declared_text.find(item.key); found != declared_text.end()) item.text = found->second;
    }
    for (ContainerItem& item : declared) {
        if (!probed_keys.contains(item.key)) probed.push_back(std::move(item));
    }
    return probed;
}

const std::string* raw_text(const Json& raw, const char* key) {
    auto found = raw.find(key);
    if (found == raw.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// The first of `keys` present in the raw map, even when its text is empty.
const std::string* first_present(const Json& raw, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const std::string* text = raw_text(raw, key)) return text;
    }
    return nullptr;
}

bool holds_text(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

}  // namespace

std::optional<std::string> fourcc_text(double code) {
    if (!std::isfinite(code)) return std::nullopt;
    const double whole = std::trunc(code);
    if (whole < 0 || whole > 4294967295.0) return std::nullopt;
    const auto value = static_cast<std::uint32_t>(whole);
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const auto byte = static_cast<unsigned char>((value >> shift) & 0xff);
        // Bytes beyond ASCII are not characters of a FourCC.
        text += byte >= 0x80 ? std::string("\xEF\xBF\xBD") : std::string(1, static_cast<char>(byte));
    }
    const auto first = text.find_first_not_of('\0');
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of('\0');
    return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> first_token_integer(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    return parse_whole_number(text.substr(start, end - start));
}

std::optional<std::int64_t> digits_only_integer(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    const auto significant = digits.find_first_not_of('0');
    // More than 18 significant digits would not fit; such a text has no reading.
    if (digits.empty() || (significant != std::string::npos && digits.size() - significant > 18)) return std::nullopt;
    return parse_whole_number(significant == std::string::npos ? "0" : digits.substr(significant));
}

std::optional<std::vector<ContainerItem>> read_container_items(const std::filesystem::path& file_path) {
    const auto deadline = std::chrono::steady_clock::now() + kContainerReadLimit;
    FormatInput input = open_headers(file_path, &deadline);
    if (!input) return std::nullopt;
    std::vector<ContainerItem> declared = items_of(*input, file_path);
    // FLV announces its streams and metadata in its first packets, and a
    // transport stream gives its timing in its packets only, so the file is
    // read on as ffprobe reads it; this may decode a few frames of a stream
    // whose parameters no header gives. What has not arrived when a bound is
    // reached stays unknown.
    avformat_find_stream_info(input.get(), nullptr);
    return with_declared_values(std::move(declared), items_of(*input, file_path));
}

void apply_container_items(Json& record, const std::vector<ContainerItem>& items) {
    Json raw = Json::object();
    for (const ContainerItem& item : items) raw[item.key] = item.text;
    record["raw"] = raw;

    Json& fields = record["fields"];
    if (const std::string* text = raw_text(raw, "duration")) fields["Duration"] = *text;
    if (const std::string* text = raw_text(raw, "width")) {
        if (auto width = first_token_integer(*text)) record["dimensions"]["width"] = *width;
    }
    if (const std::string* text = raw_text(raw, "height")) {
        if (auto height = first_token_integer(*text)) record["dimensions"]["height"] = *height;
    }
    if (const std::string* text = first_present(raw, {"creation_date", "last_modification", "date_time_original"})) {
        record["dates"]["creation"] = *text;
        record["dates"]["original"] = *text;
    }
    if (const std::string* text = first_present(raw, {"compression", "video_compression", "codec", "format_version"})) {
        record["codec"] = *text;
        fields["Codec"] = *text;
    }
    if (const std::string* text = raw_text(raw, "encoder")) {
        record["camera"]["software"] = *text;
        fields["Encoder"] = *text;
    }
    if (const std::string* text = raw_text(raw, "comment")) fields["Comment"] = *text;
    if (const std::string* text = raw_text(raw, "producer")) fields["Producer"] = *text;
    if (const std::string* text = raw_text(raw, "bit_rate")) {
        fields["Bitrate"] = *text;
        if (auto bits = digits_only_integer(*text)) record["bitrate"] = *bits;
    }
    if (const std::string* text = first_present(raw, {"audio_compression", "audio_codec"})) {
        record["audio"]["codec"] = *text;
        fields["AudioCodec"] = *text;
    }
    if (const std::string* text = raw_text(raw, "sample_rate")) {
        if (auto rate = digits_only_integer(*text)) record["audio"]["sample_rate"] = *rate;
    }
    if (const std::string* text = raw_text(raw, "channel")) fields["AudioChannels"] = *text;

    Json& pairs = record["fields_explained"];
    for (const PairRule& rule : kContainerPairs) {
        auto found = fields.find(rule.display_key);
        if (found == fields.end()) continue;
        pairs[rule.display_key] = explanation_pair(found->get<std::string>(), rule.explain_key);
    }
}

std::optional<StreamProperties> read_stream_properties(const std::filesystem::path& file_path) {
    cv::VideoCapture capture;
    if (!open_video_capture(capture, file_path)) return std::nullopt;
    StreamProperties properties;
    properties.width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    properties.height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    properties.fps = capture.get(cv::CAP_PROP_FPS);
    properties.frame_count = capture.get(cv::CAP_PROP_FRAME_COUNT);
    properties.fourcc = capture.get(cv::CAP_PROP_FOURCC);
    capture.release();
    return properties;
}

bool apply_stream_properties(Json& record, const StreamProperties& properties) {
    const std::optional<std::string> fourcc = fourcc_text(properties.fourcc);
    if (!fourcc) return false;
    const std::int64_t width = truncate_to_integer(properties.width);
    const std::int64_t height = truncate_to_integer(properties.height);
    // A rate that is not a number is as good as none; JSON could not hold it.
    // Nor is a negative rate or count a measurement: OpenCV derives the
    // count from a duration that a live-streamed WebM leaves unset, and then
    // reports a huge negative one. Both count as not available, like 0.
    const double rate = std::isfinite(properties.fps) && properties.fps > 0 ? properties.fps : 0.0;
    const std::int64_t frame_count = std::max<std::int64_t>(truncate_to_integer(properties.frame_count), 0);

    record["dimensions"]["width"] = width;
    record["dimensions"]["height"] = height;
    record["fps"] = rate != 0 ? Json(round_half_even(rate, 2)) : Json(0);
    record["frame_count"] = frame_count;
    if (rate != 0 && frame_count != 0) {
        record["duration"] = round_half_even(static_cast<double>(frame_count) / rate, 2);
    }

    const std::string resolution = std::to_string(width) + "x" + std::to_string(height);
    const std::string rate_text = format_fixed(rate, 2) + " fps";
    Json& fields = record["fields"];
    fields["Resolution"] = resolution;
    fields["FrameRate"] = rate != 0 ? rate_text : "Unknown";
    fields["FrameCount"] = std::to_string(frame_count);
    fields["FourCC"] = *fourcc;
    const Json& duration = record["duration"];
    if (duration.is_number() && duration.get<double>() != 0) {
        fields["Duration"] = format_minutes_seconds(duration.get<double>());
    }
    if (record["codec"] == "") record["codec"] = *fourcc;

    Json& pairs = record["fields_explained"];
    pairs["Resolution"] = explanation_pair(resolution, "width");
    pairs["FrameRate"] = explanation_pair(rate_text, "fps");
    pairs["FrameCount"] = explanation_pair(std::to_string(frame_count), "frame_count");
    pairs["FourCC"] = explanation_pair(*fourcc, "codec");
    return true;
}

std::vector<std::string> detect_stripping_video(const Json& metadata, const std::filesystem::path&) {
    const Json& raw = metadata.contains("raw") ? metadata["raw"] : Json();
    if (!raw.is_object() || raw.empty()) return {kNoContainerMetadata};
    std::vector<std::string> indicators;
    const Json& dates = metadata.contains("dates") ? metadata["dates"] : Json();
    const bool has_date = dates.is_object() && ((dates.contains("original") && holds_text(dates["original"])) ||
                                                (dates.contains("modified") && holds_text(dates["modified"])));
    if (!has_date) indicators.emplace_back(kNoDates);
    bool has_identity = false;
    for (const char* key : {"comment", "encoder", "creation_date"}) {
        if (raw.contains(key) && holds_text(raw[key])) has_identity = true;
    }
    if (!has_identity) indicators.emplace_back(kMinimalMetadata);
    return indicators;
}

Json extract_video_metadata(const std::filesystem::path& file_path, const Capabilities& capabilities) {
    Json record = video_metadata_record();
    if (capabilities.has_container_meta) {
        run_analysis(record, FailureNote::silent, [&](Json& record) {
            if (auto items = read_container_items(file_path)) apply_container_items(record, *items);
        });
    }
    if (capabilities.has_opencv) {
        run_analysis(record, FailureNote::silent, [&](Json& record) {
            if (auto properties = read_stream_properties(file_path)) apply_stream_properties(record, *properties);
        });
    }
    run_analysis(record, FailureNote::silent, [&](Json& record) {
        std::vector<std::string> indicators = detect_stripping_video(record, file_path);
        record["stripping"]["detected"] = !indicators.empty();
        record["stripping"]["indicators"] = indicators;
    });
    return record;
}

}  // namespace quill
