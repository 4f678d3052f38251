// The page, the icon and the five stored-file routes. A stored-file route
// never sends anything outside its folder.
#include <system_error>

#include "app/handlers.h"
#include "util/contained_path.h"

namespace quill {

namespace {

void send_stored(Call& call, const std::filesystem::path& folder) {
    // The rest of the path comes from the request, so it is resolved against the folder first, and
    // only the resolved path is used for sending and for the content type. Every refusal gets the
    // same 404.
    auto path = contained_regular_file(folder, call.rest);
    if (!path) {
        reply_error(call.response, 404, "Not found");
        return;
    }
    reply_file(call.request, call.response, *path, content_type_for(*path));
}

void send_icon(Call& call) {
    const auto path = call.settings.base_dir / "quillhaven_icon.ico";
    // With an error_code the check reports a missing or unreachable file as false instead of
    // throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        reply_error(call.response, 404, "Not found");
        return;
    }
    reply_file(call.request, call.response, path, "image/x-icon");
}

}  // namespace

void index(Call& call) {
    const auto path = call.settings.base_dir / "quillhaven_ui.html";
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        // A browser shows this reply directly, so it is a small HTML page and not the error reply
        // the other routes use.
        call.response.status = 404;
        call.response.set_content("<h1>Quillhaven</h1><p>UI not found</p>", "text/html; charset=utf-8");
        return;
    }
    reply_file(call.request, call.response, path, "text/html; charset=utf-8");
    // Browsers may keep the page but must ask again before using it, so a replaced page file shows
    // up on the next load.
    call.response.set_header("Cache-Control", "no-cache");
}

void serve_favicon(Call& call) { send_icon(call); }
void serve_icon(Call& call) { send_icon(call); }
void serve_thumb(Call& call) { send_stored(call, call.settings.thumb_dir); }
void serve_upload(Call& call) { send_stored(call, call.settings.upload_dir); }
void serve_frame(Call& call) { send_stored(call, call.settings.frames_dir); }
void serve_preview(Call& call) { send_stored(call, call.settings.preview_dir); }
void serve_export(Call& call) { send_stored(call, call.settings.export_dir); }

}  // namespace quill
