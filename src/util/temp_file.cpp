/*
 * Ties a file on disk to an object through its path and descriptor: an empty path means nothing to
 * remove, a descriptor of -1 nothing to close. The constructor sets both, and a move hands both
 * over. Destruction removes the file unless keep_as has renamed it and cleared the path.
 */
#include "util/temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quill {

TempFile::TempFile(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix) {
    std::string pattern = (folder / (prefix + "XXXXXX" + suffix)).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Replaces the X's in the buffer itself, finding them by the suffix length, so the path is
    // read back from the buffer.
    descriptor_ = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (descriptor_ < 0) {
        throw std::runtime_error("Cannot create a temporary file in " + folder.string() + ": " + std::strerror(errno));
    }
    path_ = buffer.data();
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), descriptor_(other.descriptor_) {
    // A moved-from path may keep its text, and the destructor would then remove the file now owned
    // elsewhere.
    other.path_.clear();
    other.descriptor_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        descriptor_ = other.descriptor_;
        other.path_.clear();
        other.descriptor_ = -1;
    }
    return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

bool TempFile::keep_as(const std::filesystem::path& target, Existing existing) {
    close();
    // RENAME_NOREPLACE: an existing file at the target is never replaced.
    const unsigned flags = existing == Existing::keep ? RENAME_NOREPLACE : 0;
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
        // The path stays set here, so the destructor still removes the file.
        if (errno == EEXIST) return false;
        throw std::runtime_error("Cannot store " + target.filename().string() + ": " + std::strerror(errno));
    }
    path_.clear();
    return true;
}

void TempFile::release() {
    close();
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}

}  // namespace quill
