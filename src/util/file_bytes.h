// Small whole or leading reads of a file, with the system's calls: a
// stream's buffer and locale cost more than the few bytes read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quill {

// The first `count` bytes of the file, fewer when it is shorter or a read
// fails; empty when it cannot be opened.
std::string read_leading_bytes(const std::filesystem::path& path, std::size_t count);

// The whole file into `bytes` when it is a regular file of at most `most`
// bytes and reads without fault; false otherwise (and `bytes` is not to be
// used). Never throws.
bool read_small_file(const std::filesystem::path& path, std::size_t most, std::vector<unsigned char>* bytes);

}  // namespace quill
