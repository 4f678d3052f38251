/*
 * Computes two digests of a byte stream while optionally writing it to a descriptor. Input
 * collects in a block; a full block is written out, then handed to two threads that each run one
 * digest over it and count it as done. The mutex guards those counters and the closing flag, while
 * block contents are shared without it, because a block is refilled only after both counts have
 * passed it. Calls go in the order write, close_input, finish, and finish closes the input itself
 * if need be.
 */
#include "ingest/digests.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "util/text_forms.h"

namespace quill {

namespace {

struct EvpContext {
    explicit EvpContext(const EVP_MD* algorithm) : context(EVP_MD_CTX_new()) {
        if (context == nullptr || EVP_DigestInit_ex(context, algorithm, nullptr) != 1) {
            throw std::runtime_error("Cannot start a digest computation.");
        }
    }
    ~EvpContext() { EVP_MD_CTX_free(context); }
    EvpContext(const EvpContext&) = delete;
    EvpContext& operator=(const EvpContext&) = delete;
    void update(const char* data, std::size_t length) { EVP_DigestUpdate(context, data, length); }
    // Finalises the context, so it is called once and no update may follow.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        return to_hex(digest, length);
    }
    EVP_MD_CTX* context;
};

bool write_all(int descriptor, const char* data, std::size_t length, std::string* error) {
    while (length > 0) {
        // A write may take only part of the data, so the loop goes on from the first byte not yet
        // taken; a signal that interrupts it costs just a retry.
        ssize_t written = ::write(descriptor, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            *error = std::string("Could not store the upload: ") + std::strerror(errno) + ".";
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

struct DigestingWriter::Contexts {
    EvpContext md5{EVP_md5()};
    EvpContext sha256{EVP_sha256()};
};

DigestingWriter::DigestingWriter(int descriptor)
    : descriptor_(descriptor),
      contexts_(std::make_unique<Contexts>()),
      blocks_(1, std::vector<char>(kDigestBlockSize)),
      lengths_(kDigestBlocksInFlight, 0) {}

void DigestingWriter::start_threads() {
    // The ring gets its full size before the threads start, so the outer vector never moves while
    // they read from it. The first block keeps its bytes and its smaller size.
    blocks_.resize(kDigestBlocksInFlight, std::vector<char>(kDigestRingBlockSize));
    threaded_ = true;
    threads_[0] = std::thread([this] { run_digest(0); });
    threads_[1] = std::thread([this] { run_digest(1); });
}

DigestingWriter::~DigestingWriter() {
    {
        // Set under the mutex, so that a digest thread cannot test the flag, miss the notification
        // and then sleep for good.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void DigestingWriter::run_digest(int which) {
    EvpContext& context = which == 0 ? contexts_->md5 : contexts_->sha256;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Closing alone does not end the thread: blocks already handed over are digested first,
        // and it returns only when its count has caught up.
        changed_.wait(lock, [&] { return closing_ || done_[which] < handed_over_; });
        if (done_[which] == handed_over_) return;  // closing and nothing left
        const std::size_t slot = done_[which] % kDigestBlocksInFlight;
        const std::size_t length = lengths_[slot];
        // Hashing runs unlocked so that the other digest and the writer can go on; the block stays
        // untouched until the count below is raised.
        lock.unlock();
        context.update(blocks_[slot].data(), length);
        lock.lock();
        ++done_[which];
        changed_.notify_all();
    }
}

bool DigestingWriter::flush(std::string* error) {
    if (filling_ == 0) return true;
    if (!threaded_) start_threads();
    const std::size_t slot = handed_over_ % kDigestBlocksInFlight;  // only this thread changes handed_over_
    if (descriptor_ >= 0 && !write_all(descriptor_, blocks_[slot].data(), filling_, error)) return false;
    std::unique_lock lock(mutex_);
    lengths_[slot] = filling_;
    // With 4 blocks handed over and the slower digest at 0, the difference is 4 and the writer
    // waits; once that digest reaches 1, slot 4 % 4 = 0 is free to fill.
    ++handed_over_;
    filling_ = 0;
    changed_.notify_all();
    // The next block to fill must have been taken in by both digests.
    changed_.wait(lock, [this] { return handed_over_ - slowest_done() < kDigestBlocksInFlight; });
    // The first block is small; once both digests are past it, it grows like the rest.
    std::vector<char>& next = blocks_[handed_over_ % kDigestBlocksInFlight];
    if (next.size() < kDigestRingBlockSize) next.resize(kDigestRingBlockSize);
    return true;
}

bool DigestingWriter::write(const char* data, std::size_t length, std::string* error) {
    size_ += length;
    while (length > 0) {
        std::vector<char>& block = blocks_[handed_over_ % kDigestBlocksInFlight];
        // With the first block of 131072 bytes, a write of 200000 bytes fills it, flushes it and
        // puts the other 68928 into the next block.
        const std::size_t take = std::min(block.size() - filling_, length);
        std::memcpy(block.data() + filling_, data, take);
        filling_ += take;
        data += take;
        length -= take;
        if (filling_ == block.size() && !flush(error)) return false;
    }
    return true;
}

bool DigestingWriter::close_input(std::string* error) {
    if (!threaded_) {
        // The whole input is in the first block: digest it here.
        if (descriptor_ >= 0 && !write_all(descriptor_, blocks_[0].data(), filling_, error)) return false;
        contexts_->md5.update(blocks_[0].data(), filling_);
        contexts_->sha256.update(blocks_[0].data(), filling_);
        filling_ = 0;
        std::lock_guard lock(mutex_);
        closing_ = true;
        return true;
    }
    if (!flush(error)) return false;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    return true;
}

bool DigestingWriter::finish(Digests* digests, std::string* error) {
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        closed = closing_;
    }
    if (!closed && !close_input(error)) return false;
    // Joining first means that no thread still updates a context when its digest is finalised.
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    digests->md5 = contexts_->md5.hex();
    digests->sha256 = contexts_->sha256.hex();
    return true;
}

Digests digest_file(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) throw std::runtime_error("Cannot read " + path.filename().string() + ".");
    // With no descriptor nothing is written out, so write and finish have no error to report here.
    DigestingWriter writer(-1);
    std::vector<char> buffer(kDigestBlockSize);
    std::string error;
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last short read sets the stream's fail state but still delivers bytes, so the count
        // decides, not the state.
        const auto got = input.gcount();
        if (got <= 0) break;
        writer.write(buffer.data(), static_cast<std::size_t>(got), &error);
    }
    // Reaching the end also sets the fail bit; only the bad bit tells of a read error.
    if (input.bad()) throw std::runtime_error("Cannot read " + path.filename().string() + ".");
    Digests digests;
    writer.finish(&digests, &error);
    return digests;
}

}  // namespace quill
