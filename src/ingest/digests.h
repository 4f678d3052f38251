// MD5 and SHA-256 of an upload's bytes. Both are computed while the bytes are
// written, in 131072-byte blocks, the two digests on two threads, so that a
// large upload is read once and costs no more than its slower digest.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill {

inline constexpr std::size_t kDigestBlockSize = 131072;

struct Digests {
    std::string md5;
    std::string sha256;
};

class DigestingWriter {
public:
    // Writes every byte to `descriptor` (none when it is -1) and digests it.
    explicit DigestingWriter(int descriptor);
    ~DigestingWriter();
    DigestingWriter(const DigestingWriter&) = delete;
    DigestingWriter& operator=(const DigestingWriter&) = delete;

    // False with a sentence in `error` when the file cannot be written.
    bool write(const char* data, std::size_t length, std::string* error);
    // Writes what is left, waits for both digests and returns them.
    bool finish(Digests* digests, std::string* error);
    std::uint64_t size() const { return size_; }

private:
    using Block = std::vector<char>;
    bool flush(std::string* error);
    void run_md5();

    int descriptor_;
    std::uint64_t size_ = 0;
    std::unique_ptr<Block> current_;
    struct Contexts;
    std::unique_ptr<Contexts> contexts_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Block>> pending_;  // waiting for MD5
    std::vector<std::unique_ptr<Block>> spare_;
    bool closing_ = false;
    std::thread md5_thread_;
};

// Both digests of a file on disk; throws when it cannot be read.
Digests digest_file(const std::filesystem::path& path);

}  // namespace quill
