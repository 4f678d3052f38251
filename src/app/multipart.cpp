/*
 * Splits a multipart/form-data body into its parts while it arrives, without holding the whole
 * body in memory. multipart_boundary finds the boundary in the Content-Type, read_body_bytes
 * delivers the undivided bytes, and MultipartReader::feed takes them in pieces of any size. Each
 * feed runs step() until it needs more bytes, finishes or fails. For each part on_part_ is called
 * once with its headers, then on_data_ with its content in order; either stops the reading by
 * returning false.
 */
#include "app/multipart.h"

#include <string_view>
#include <utility>
#include <vector>

namespace quill {

namespace {

// A part's header block larger than this is not a browser's form.
constexpr std::size_t kHeaderBlockLimit = 64 * 1024;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Changes ASCII letters only and does not depend on the locale, which suits header names.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Calls `take(key, value)` for each `key=value` parameter after the first
// ';' of a header value; quoted values lose their quotes and quoted pairs.
template <typename Take>
void each_parameter(std::string_view value, Take take) {
    std::size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;  // past ';'
        while (at < value.size() && is_space(value[at])) ++at;
        const std::size_t key_end = value.find_first_of("=;", at);
        const std::string_view key =
            trimmed(value.substr(at, key_end == std::string_view::npos ? std::string_view::npos : key_end - at));
        // A parameter without '=' is skipped. The position is left on its ';' for the next round
        // to step over, or at npos, which ends the loop.
        if (key_end == std::string_view::npos || value[key_end] == ';') {
            at = key_end;
            continue;
        }
        at = key_end + 1;
        while (at < value.size() && is_space(value[at])) ++at;
        std::string text;
        if (at < value.size() && value[at] == '"') {
            // Semicolons inside quotes belong to the value: name="a;b" gives a;b. A backslash is
            // dropped and the character after it kept, so \" gives a plain quote.
            for (++at; at < value.size() && value[at] != '"'; ++at) {
                if (value[at] == '\\' && at + 1 < value.size()) ++at;
                text.push_back(value[at]);
            }
            // Whatever stands between the closing quote and the next ';' is ignored.
            at = value.find(';', at);
        } else {
            const std::size_t end = value.find(';', at);
            text = std::string(
                trimmed(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
            at = end;
        }
        take(key, std::move(text));
    }
}

PartHeader parse_part_headers(std::string_view block) {
    PartHeader header;
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        // The last line has no line break after it; end is then npos and the line takes all that
        // is left.
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (same_word(name, "Content-Type")) {
            header.content_type = std::string(value);
        } else if (same_word(name, "Content-Disposition")) {
            each_parameter(value, [&](std::string_view key, std::string text) {
                // If a parameter is repeated, the last one wins.
                if (same_word(key, "name")) header.name = std::move(text);
                if (same_word(key, "filename")) header.filename = std::move(text);
            });
        }
    }
    return header;
}

}  // namespace

bool read_body_bytes(const httplib::Request& request, const httplib::ContentReader& reader,
                     const httplib::ContentReceiver& receiver) {
    // The library decides how to read a body by the request's Content-Type,
    // so the type is set aside while the body is read and put back after.
    // The request handed to a handler is the server's own, non-const object.
    auto& headers = const_cast<httplib::Request&>(request).headers;
    // A destructor restores the types, so they come back on every way out, including an exception
    // from the reader.
    struct SetAside {
        httplib::Headers& headers;
        std::vector<std::string> types;
        ~SetAside() {
            for (auto& type : types) headers.emplace("Content-Type", std::move(type));
        }
    } set_aside{headers, {}};
    // The values must be copied before the erase, which removes the entries these iterators point
    // to.
    const auto [first, last] = headers.equal_range("Content-Type");
    for (auto it = first; it != last; ++it) set_aside.types.push_back(it->second);
    headers.erase("Content-Type");
    return reader(receiver);
}

std::optional<std::string> multipart_boundary(const std::string& content_type) {
    const std::string_view type = trimmed(std::string_view(content_type).substr(0, content_type.find(';')));
    if (!same_word(type, "multipart/form-data")) return std::nullopt;
    std::optional<std::string> boundary;
    each_parameter(content_type, [&](std::string_view key, std::string text) {
        // An empty boundary counts as none, since the delimiter would shrink to a bare "--" that
        // content could easily hold.
        if (same_word(key, "boundary") && !text.empty()) boundary = std::move(text);
    });
    return boundary;
}

// With boundary X the opening is "--X" and the delimiter is a line break plus "--X". The first
// boundary may stand at the very start of the body, so it needs no line break; before later ones
// the line break belongs to the delimiter and not to the content.
MultipartReader::MultipartReader(const std::string& boundary, PartStart on_part, PartData on_data)
    : opening_("--" + boundary),
      delimiter_("\r\n--" + boundary),
      on_part_(std::move(on_part)),
      on_data_(std::move(on_data)) {}

// Always returns false so that step() can end with it; feed() then tells failure from a need for
// more bytes by the state.
bool MultipartReader::fail() {
    state_ = State::failed;
    return false;
}

bool MultipartReader::feed(const char* data, std::size_t length) {
    if (state_ == State::failed) return false;
    if (state_ == State::done) return true;  // what follows the form is ignored
    // Bytes used up by the previous feed are dropped here once, not after each step. The offset
    // has to be reset with them, as it counts from the start of the buffer.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    buffer_.append(data, length);
    while (step()) {
    }
    return state_ != State::failed;
}

bool MultipartReader::step() {
    const std::string_view rest = std::string_view(buffer_).substr(consumed_);
    switch (state_) {
        case State::preamble: {
            // Anything before the first boundary is not part of the form.
            const std::size_t at = rest.find(opening_);
            if (at == std::string_view::npos) {
                // The last bytes may be the start of a boundary cut in two, so one byte less than
                // its length is kept. For "--X" (3 bytes) and 10 bytes without a match, 8 are
                // dropped and 2 stay.
                if (rest.size() >= opening_.size()) consumed_ += rest.size() - (opening_.size() - 1);
                return false;
            }
            consumed_ += at + opening_.size();
            state_ = State::after_boundary;
            return true;
        }
        case State::after_boundary:
            // Two bytes decide what follows a boundary: "--" closes the form and a line break
            // starts a part. Anything else, even a space, fails the form.
            if (rest.size() < 2) return false;
            if (rest.substr(0, 2) == "--") {
                consumed_ = buffer_.size();
                state_ = State::done;
                return false;
            }
            if (rest.substr(0, 2) != "\r\n") return fail();
            consumed_ += 2;
            state_ = State::headers;
            return true;
        case State::headers: {
            std::size_t block_end = 0;
            std::size_t skip = 0;
            // A block without headers has no blank line of its own to search for, so this case
            // comes first; block_end stays 0 and the parser gets an empty block.
            if (rest.substr(0, 2) == "\r\n") {
                skip = 2;  // a part without headers
            } else {
                block_end = rest.find("\r\n\r\n");
                if (block_end == std::string_view::npos) {
                    // The limit applies only while the end of the block is still not found; up to
                    // then the reader waits for more.
                    return rest.size() > kHeaderBlockLimit ? fail() : false;
                }
                skip = block_end + 4;
            }
            if (rest.size() < skip) return false;
            const PartHeader header = parse_part_headers(rest.substr(0, block_end));
            consumed_ += skip;
            if (!on_part_(header)) return fail();
            state_ = State::content;
            return true;
        }
        case State::content: {
            const std::size_t at = rest.find(delimiter_);
            if (at == std::string_view::npos) {
                // Keep what could be the start of a delimiter cut by the piece's end.
                if (rest.size() >= delimiter_.size()) {
                    // For boundary X the delimiter has 5 bytes: of 20 bytes without a match, 16
                    // are passed on and 4 wait for the next piece.
                    const std::size_t safe = rest.size() - (delimiter_.size() - 1);
                    if (!on_data_(rest.data(), safe)) return fail();
                    consumed_ += safe;
                }
                return false;
            }
            // An empty stretch is not reported, so a part with no content may get no on_data_ call
            // at all.
            if (at > 0 && !on_data_(rest.data(), at)) return fail();
            consumed_ += at + delimiter_.size();
            state_ = State::after_boundary;
            return true;
        }
        case State::done:
        case State::failed:
            return false;
    }
    return false;
}

}  // namespace quill
