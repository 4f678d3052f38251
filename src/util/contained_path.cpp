/*
 * Tests a relative name in two stages. The first works on the text and counts how many levels the
 * path stands below the folder. The second runs the first, then resolves folder and file on disk
 * and compares the real paths. Both give none at the first rule broken.
 */
#include "util/contained_path.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace quill {

std::optional<std::filesystem::path> contained_path(const std::filesystem::path& folder, std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;

    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view component = name.substr(start, slash - start);
        if (component == "..") {
            // For "a/../../b" the depth goes 1, 0, -1 and the second ".." ends it; "a/../b" stays
            // at 0 or above and passes.
            if (--depth < 0) return std::nullopt;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return folder / std::filesystem::path(std::string(name));
}

std::optional<std::filesystem::path> contained_regular_file(const std::filesystem::path& folder, std::string_view name) {
    auto joined = contained_path(folder, name);
    if (!joined) return std::nullopt;
    std::error_code error;
    auto real_folder = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    auto real_file = std::filesystem::canonical(*joined, error);
    if (error) return std::nullopt;
    // Comparing whole components keeps /data/case10 from counting as inside /data/case1. The file
    // must also have a component left over, or it is the folder itself.
    auto [folder_end, file_it] = std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
    if (folder_end != real_folder.end() || file_it == real_file.end()) return std::nullopt;
    if (!std::filesystem::is_regular_file(real_file, error)) return std::nullopt;
    return real_file;
}

}  // namespace quill
