// MD5 and SHA-256 of an upload's bytes. Both are computed while the bytes are
// written, each digest on a thread of its own, so that a large upload is read
// once and costs no more than its slower digest. The first block holds
// 131072 bytes: an upload that fits in it never starts the threads and is
// digested on the writer's own thread when its input closes, which costs less
// than starting them. A larger one goes on in blocks of a mebibyte, so that
// every block costs one write and one hand-over to each digest thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill {

inline constexpr std::size_t kDigestBlockSize = 131072;
// The blocks after the first, and how many of them may wait for the slower
// digest: the memory of one upload in flight.
inline constexpr std::size_t kDigestRingBlockSize = 1048576;
inline constexpr std::size_t kDigestBlocksInFlight = 4;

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
    // Writes what is left; the digests go on taking it in on their threads,
    // so the caller may read its next input meanwhile. No write may follow.
    bool close_input(std::string* error);
    // Closes the input when that was not done, waits for both digests and
    // returns them.
    bool finish(Digests* digests, std::string* error);
    std::uint64_t size() const { return size_; }

private:
    // One thread per digest. The blocks form a ring: the writer fills the
    // next one while the digest threads read the ones it has handed over, and
    // a block is filled again once both digests are past it.
    struct Contexts;
    // Allocates the rest of the ring and starts the digest threads.
    void start_threads();
    bool flush(std::string* error);
    void run_digest(int which);
    std::size_t slowest_done() const { return std::min(done_[0], done_[1]); }

    int descriptor_;
    std::uint64_t size_ = 0;
    std::unique_ptr<Contexts> contexts_;
    std::vector<std::vector<char>> blocks_;
    std::size_t filling_ = 0;  // bytes in the block being filled

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handed_over_ = 0;   // blocks given to the digest threads
    std::size_t done_[2] = {0, 0};  // blocks each digest has taken in
    bool closing_ = false;
    bool threaded_ = false;  // the threads run; until then only the first block exists
    std::vector<std::size_t> lengths_;  // bytes in each block of the ring
    std::thread threads_[2];
};

// Both digests of a file on disk; throws when it cannot be read.
Digests digest_file(const std::filesystem::path& path);

}  // namespace quill
