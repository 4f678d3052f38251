/*
 * Turns a client's file name into one that fits the upload folder: characters are sanitised first,
 * then a time stamp goes in front, and the name is shortened if the result is too long. Cutting
 * comes last because it relies on the valid UTF-8 that sanitising leaves.
 */
#include "ingest/stored_name.h"

#include <glib.h>

#include "util/contained_path.h"
#include "util/text_forms.h"

namespace quill {

std::string sanitize_file_name(std::string_view client_name) {
    std::string result;
    result.reserve(client_name.size());
    const char* cursor = client_name.data();
    const char* end = cursor + client_name.size();
    while (cursor < end) {
        gunichar character = g_utf8_get_char_validated(cursor, end - cursor);
        // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text.
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2) || character == 0) {
            result += '_';  // an invalid byte (or NUL) is one character of its own
            ++cursor;
            continue;
        }
        const char* next = g_utf8_next_char(cursor);
        // Slashes fall to "_" as well: "a/b*.jpg" becomes "a_b_.jpg", a single path component.
        const bool kept = g_unichar_isalnum(character) || character == '_' || character == '-' || character == '.' ||
                          character == ' ';
        if (kept) result.append(cursor, next);
        else result += '_';
        cursor = next;
    }
    return result;
}

namespace {

// The byte length of the longest prefix of `text` that fits `limit` bytes
// without cutting a UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[length] is the first byte left out; while it is a continuation byte, the cut would
    // split a character. "aé" is 3 bytes, so a limit of 2 gives 1.
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// Splits at the extension as classification sees it ("" when there is none).
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    std::size_t first_other = name.find_first_not_of('.');
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || first_other == std::string_view::npos || dot < first_other) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string fit_name(std::string_view prefix, std::string_view stem, std::string_view extension) {
    // An absurdly long extension is not worth keeping whole.
    if (extension.size() > 32) extension = extension.substr(0, utf8_prefix_length(extension, 32));
    // The extension is at most 32 bytes by now and the callers' prefixes are short, so this
    // unsigned subtraction does not wrap: a 16-byte prefix and ".jpg" leave 235.
    const std::size_t room = kMaxNameBytes - prefix.size() - extension.size();
    std::string name(prefix);
    name += stem.substr(0, utf8_prefix_length(stem, room));
    name += extension;
    return name;
}

}  // namespace

std::string make_stored_name(std::string_view client_name, std::chrono::system_clock::time_point when, bool batch) {
    const std::string prefix = format_name_stamp(when, batch) + "_";
    const std::string sanitized = sanitize_file_name(client_name);
    if (prefix.size() + sanitized.size() <= kMaxNameBytes) return prefix + sanitized;
    auto [stem, extension] = split_extension(sanitized);
    return fit_name(prefix, stem, extension);
}

std::string numbered_stored_name(const std::string& stored_name, int number) {
    auto [stem, extension] = split_extension(stored_name);
    const std::string suffix = "_" + std::to_string(number);
    std::string name = std::string(stem) + suffix + std::string(extension);
    if (name.size() <= kMaxNameBytes) return name;
    // The number goes at the front of the extension, so cutting that to 32 bytes spares it. A
    // 251-byte stem with ".jpg" and number 2 keeps 249 bytes, making 255.
    std::string shortened = fit_name("", stem, std::string(suffix) + std::string(extension));
    return shortened;
}

}  // namespace quill
