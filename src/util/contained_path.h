// Joining an untrusted relative name onto a folder without ever leaving it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quill {

// The folder joined with `name`, when `name` is not empty, not absolute (no
// leading slash, backslash or drive letter) and no ".." component climbs
// above the folder. The check is on the text alone.
std::optional<std::filesystem::path> contained_path(const std::filesystem::path& folder, std::string_view name);

// As contained_path, and then the path with every symbolic link resolved must
// still lie inside the folder (itself resolved) and name an existing regular file.
std::optional<std::filesystem::path> contained_regular_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace quill
