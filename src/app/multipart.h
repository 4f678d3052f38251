// A streaming reader of multipart/form-data bodies. Bytes arrive in pieces of
// any size; each part's headers are reported once, and its content is passed
// on as it arrives, so a multi-gigabyte file part is never held in memory.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

namespace quill {

struct PartHeader {
    std::string name;          // the form field's name
    std::string filename;      // "" when the part has none
    std::string content_type;  // "" when none is declared
};

// The boundary of a multipart/form-data Content-Type, or none when the type
// is something else or names no boundary.
std::optional<std::string> multipart_boundary(const std::string& content_type);

// Reads a request's body as the bytes the client sent, whatever its type.
// (Left to itself the HTTP library parses a multipart body with its own,
// slower reader and fails when no part callbacks are given.)
bool read_body_bytes(const httplib::Request& request, const httplib::ContentReader& reader,
                     const httplib::ContentReceiver& receiver);

class MultipartReader {
public:
    using PartStart = std::function<bool(const PartHeader&)>;
    using PartData = std::function<bool(const char*, std::size_t)>;

    MultipartReader(const std::string& boundary, PartStart on_part, PartData on_data);

    // Takes in the next bytes of the body. False when the body is not a
    // well-formed form or a callback said stop; later calls then do nothing.
    bool feed(const char* data, std::size_t length);
    // True once the closing boundary has been read.
    bool complete() const { return state_ == State::done; }
    bool failed() const { return state_ == State::failed; }

private:
    enum class State { preamble, after_boundary, headers, content, done, failed };
    bool step();  // false when more bytes are needed or the reader stopped
    bool fail();

    std::string opening_;    // "--" boundary
    std::string delimiter_;  // CRLF "--" boundary
    PartStart on_part_;
    PartData on_data_;
    State state_ = State::preamble;
    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of buffer_ already dealt with
};

}  // namespace quill
