/*
 * Derives the path settings from a base folder and turns settings and capability flags into JSON
 * and back for a job. Only the base folder travels: job_settings_from_json calls settings_for_base
 * to derive the other paths again, then lays the carried fields over the defaults. Both directions
 * of the flags walk the same list in for_each_flag, so their names cannot drift apart.
 */
#include "core/settings.h"

namespace quill {

Settings settings_for_base(const std::filesystem::path& base_dir) {
    Settings settings;
    settings.base_dir = base_dir;
    settings.db_path = base_dir / "quillhaven.db";
    settings.upload_dir = base_dir / "uploads";
    settings.thumb_dir = base_dir / "thumbnails";
    settings.frames_dir = base_dir / "frames";
    settings.preview_dir = base_dir / "previews";
    settings.export_dir = base_dir / "exports";
    return settings;
}

}  // namespace quill

namespace quill {

namespace {

// Every flag with its name, in one place for both directions.
template <class Capabilities_, class Visit>
void for_each_flag(Capabilities_& capabilities, Visit visit) {
    // A new flag needs a line here; without one it is not written, and reading leaves it at its
    // struct default.
    visit("has_imaging", capabilities.has_imaging);
    visit("has_perceptual_hash", capabilities.has_perceptual_hash);
    visit("has_opencv", capabilities.has_opencv);
    visit("has_container_meta", capabilities.has_container_meta);
    visit("has_pdf", capabilities.has_pdf);
    visit("has_numeric", capabilities.has_numeric);
    visit("has_wav_reader", capabilities.has_wav_reader);
    visit("has_ffmpeg", capabilities.has_ffmpeg);
}

}  // namespace

Json capabilities_json(const Capabilities& capabilities) {
    Json flags = Json::object();
    for_each_flag(capabilities, [&](const char* name, bool value) { flags[name] = value; });
    return flags;
}

Capabilities capabilities_from_json(const Json& flags) {
    Capabilities capabilities;
    for_each_flag(capabilities, [&](const char* name, bool& value) {
        const auto found = flags.is_object() ? flags.find(name) : flags.end();
        // Anything but a boolean true turns the flag off, overriding struct defaults that are
        // mostly on. An empty object, or a value that is no object, therefore gives every flag
        // off.
        value = found != flags.end() && found->is_boolean() && found->get<bool>();
    });
    return capabilities;
}

}  // namespace quill

namespace quill {

Json job_settings_json(const Settings& settings) {
    // Time limits travel as whole seconds. Host, port, the decoder's processor and wall times and
    // run_job are left out, so the rebuilt settings hold their defaults and an empty run_job.
    return Json{{"base_dir", settings.base_dir.string()},
                {"ffmpeg_path", settings.ffmpeg_path},
                {"capabilities", capabilities_json(settings.capabilities)},
                {"preview_time_limit", settings.preview_time_limit.count()},
                {"audio_time_limit", settings.audio_time_limit.count()},
                {"decoder_memory_bytes", settings.decoder_memory_bytes}};
}

Settings job_settings_from_json(const Json& fields) {
    // A missing field takes the default given here, but one of the wrong type makes `value` throw.
    // Without "base_dir" the paths become relative, such as "uploads".
    Settings settings = settings_for_base(fields.value("base_dir", ""));
    settings.ffmpeg_path = fields.value("ffmpeg_path", "");
    settings.capabilities = capabilities_from_json(fields.value("capabilities", Json::object()));
    settings.preview_time_limit = std::chrono::seconds(fields.value("preview_time_limit", std::int64_t{600}));
    settings.audio_time_limit = std::chrono::seconds(fields.value("audio_time_limit", std::int64_t{120}));
    settings.decoder_memory_bytes = fields.value("decoder_memory_bytes", settings.decoder_memory_bytes);
    return settings;
}

}  // namespace quill
