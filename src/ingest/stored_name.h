// Stored names: the names under which uploads live in the upload folder. The
// rule that turns a stored name back into a path is core/layout's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Longest file name the file systems we run on accept, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The client's name with every character that is not a Unicode letter or
// number, "_", "-", "." or a plain space replaced by "_", one for one. Bytes
// that are not valid UTF-8 count as one character each.
std::string sanitize_file_name(std::string_view client_name);

// "{stamp}_{sanitised name}", the stamp "%Y%m%d_%H%M%S" for a single upload and
// "%Y%m%d_%H%M%S_%f" in a batch. A name that would pass kMaxNameBytes is
// shortened at a character boundary, keeping its extension.
std::string make_stored_name(std::string_view client_name, std::chrono::system_clock::time_point when, bool batch);

// The variant used when `stored_name` is taken already: "_{n}" before the
// extension (n from 2), still within kMaxNameBytes.
std::string numbered_stored_name(const std::string& stored_name, int number);

}  // namespace quill
