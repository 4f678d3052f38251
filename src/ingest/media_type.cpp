/*
 * Classifies a file by its name alone, without opening it: the extension is cut out and
 * lower-cased, then looked up among the image extensions and after them the video ones.
 */
#include "ingest/media_type.h"

#include <algorithm>

namespace quill {

std::string file_extension(std::string_view file_name) {
    std::size_t separator = file_name.find_last_of("/\\");
    std::string_view last = separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
    std::size_t first_other = last.find_first_not_of('.');
    std::size_t dot = last.rfind('.');
    // A dot before the first other character starts no extension: ".png" gives "", while ".a.PNG"
    // gives ".png".
    if (dot == std::string_view::npos || first_other == std::string_view::npos || dot < first_other) return "";
    std::string extension(last.substr(dot));
    // Only A to Z change, whatever the locale, so UTF-8 bytes pass through intact.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c); });
    return extension;
}

std::string classify_file(std::string_view file_name) {
    const std::string extension = file_extension(file_name);
    if (extension.empty()) return "other";
    if (std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), extension) != IMAGE_EXTS.end()) return "image";
    if (std::find(VIDEO_EXTS.begin(), VIDEO_EXTS.end(), extension) != VIDEO_EXTS.end()) return "video";
    return "other";
}

}  // namespace quill
