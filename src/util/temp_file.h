// A file that exists only as long as its owner does, unless it is kept.
#pragma once

#include <filesystem>
#include <string>

namespace quill {

class TempFile {
public:
    TempFile() = default;
    // Creates a new empty file in `folder` named `prefix` plus random letters
    // plus `suffix`, open for writing; throws when it cannot be created. The
    // suffix keeps an extension for programs that choose a format by it.
    TempFile(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix = "");
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return descriptor_; }
    // Closes the descriptor; the file stays until the owner goes.
    void close();
    // Moves the file to `target` unless something exists there already (then
    // false, and the file stays temporary). With Existing::replace a file at
    // `target` is replaced in one step instead, so a reader sees either the old
    // file or the new one whole. On success the file is no longer removed by
    // this owner.
    enum class Existing { keep, replace };
    bool keep_as(const std::filesystem::path& target, Existing existing = Existing::keep);

private:
    void release();
    std::filesystem::path path_;
    int descriptor_ = -1;
};

}  // namespace quill
