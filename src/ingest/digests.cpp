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

// Blocks in flight between the writer and the MD5 thread: bounds memory.
constexpr std::size_t kBlocksInFlight = 8;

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
    : descriptor_(descriptor), contexts_(std::make_unique<Contexts>()) {
    for (std::size_t i = 0; i < kBlocksInFlight; ++i) {
        auto block = std::make_unique<Block>();
        block->reserve(kDigestBlockSize);
        spare_.push_back(std::move(block));
    }
    current_ = std::move(spare_.back());
    spare_.pop_back();
    md5_thread_ = std::thread([this] { run_md5(); });
}

DigestingWriter::~DigestingWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (md5_thread_.joinable()) md5_thread_.join();
}

void DigestingWriter::run_md5() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !pending_.empty(); });
        if (pending_.empty()) return;  // closing and nothing left
        std::unique_ptr<Block> block = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        contexts_->md5.update(block->data(), block->size());
        block->clear();
        lock.lock();
        spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

bool DigestingWriter::flush(std::string* error) {
    if (current_->empty()) return true;
    if (descriptor_ >= 0 && !write_all(descriptor_, current_->data(), current_->size(), error)) return false;
    contexts_->sha256.update(current_->data(), current_->size());
    std::unique_lock lock(mutex_);
    pending_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(lock, [this] { return !spare_.empty(); });
    current_ = std::move(spare_.back());
    spare_.pop_back();
    return true;
}

bool DigestingWriter::write(const char* data, std::size_t length, std::string* error) {
    size_ += length;
    while (length > 0) {
        const std::size_t room = kDigestBlockSize - current_->size();
        const std::size_t take = std::min(room, length);
        current_->insert(current_->end(), data, data + take);
        data += take;
        length -= take;
        if (current_->size() == kDigestBlockSize && !flush(error)) return false;
    }
    return true;
}

bool DigestingWriter::finish(Digests* digests, std::string* error) {
    if (!flush(error)) return false;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    md5_thread_.join();
    digests->md5 = contexts_->md5.hex();
    digests->sha256 = contexts_->sha256.hex();
    return true;
}

Digests digest_file(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) throw std::runtime_error("Cannot read " + path.filename().string() + ".");
    DigestingWriter writer(-1);
    std::vector<char> buffer(kDigestBlockSize);
    std::string error;
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = input.gcount();
        if (got <= 0) break;
        writer.write(buffer.data(), static_cast<std::size_t>(got), &error);
    }
    if (input.bad()) throw std::runtime_error("Cannot read " + path.filename().string() + ".");
    Digests digests;
    writer.finish(&digests, &error);
    return digests;
}

}  // namespace quill
