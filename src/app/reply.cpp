/*
 * Turns a handler's result into an httplib response: whole JSON, JSON pulled from a stream, or a
 * file's bytes. The plain JSON replies are complete when their function returns, but streamed JSON
 * and file bodies are only set up there; the server calls their providers later, while it writes
 * the reply. Those providers therefore hold what they read from through a shared_ptr.
 * reply_download builds on reply_file, which settles status, range and length before the
 * attachment name is added.
 */
#include "app/reply.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

namespace quill {

void reply_json(httplib::Response& response, const Json& body, int status) {
    response.status = status;
    response.set_content(json_text(body), "application/json");
}

void reply_error(httplib::Response& response, int status, const std::string& message) {
    reply_json(response, Json{{"error", message}}, status);
}

void reply_ok(httplib::Response& response) { reply_json(response, Json{{"ok", true}}); }

void log_failure(const std::string& request_line, const std::string& what) {
    // One line per failure; whole lines only, even with requests failing together.
    static std::mutex console;
    std::lock_guard lock(console);
    std::cerr << "[!] " << request_line << " failed: " << what << std::endl;
}

namespace {

// The size of a chunk of a streamed reply, about: many rows per write, and
// little held at a time.
constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

void reply_json_stream(const httplib::Request& request, httplib::Response& response, JsonArrayStream stream) {
    response.status = 200;
    auto shared = std::make_shared<JsonArrayStream>(std::move(stream));
    // Failures are caught here: the library calls the provider while it
    // writes the reply, where nothing would catch them.
    const std::string line = request.method + ' ' + request.path;
    response.set_chunked_content_provider(
        "application/json", [shared, line](std::size_t, httplib::DataSink& sink) {
            std::string piece;
            try {
                // False means the stream has no more text: done() then writes the chunk that ends
                // the body, and returning true reports success. The failure paths below return
                // false without calling done(), so that end is not written.
                if (!shared->append_next(piece, kChunkBytes)) {
                    sink.done();
                    return true;
                }
            } catch (const std::exception& error) {
                log_failure(line, std::string("after the reply had begun: ") + error.what());
                return false;
            } catch (...) {
                log_failure(line, "after the reply had begun: unknown failure");
                return false;
            }
            return sink.write(piece.data(), piece.size());
        });
}

namespace {

// The count must equal the number of rows. Too small does not compile; too large leaves null
// pointers at the end, which the comparison in content_type_for would read. Extensions are in
// lower case because the file's extension is lowered before it is compared.
constexpr std::array<std::pair<const char*, const char*>, 34> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".csv", "text/csv; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".kml", "application/vnd.google-earth.kml+xml"},
    {".gpx", "application/gpx+xml"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".webp", "image/webp"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".svg", "image/svg+xml"},
    {".mp4", "video/mp4"},
    {".m4v", "video/x-m4v"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".wmv", "video/x-ms-wmv"},
    {".flv", "video/x-flv"},
    {".3gp", "video/3gpp"},
    {".ts", "video/mp2t"},
    {".wav", "audio/wav"},
}};

}  // namespace

std::string content_type_for(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [ending, type] : kContentTypes) {
        if (extension == ending) return type;
    }
    if (extension == ".mts" || extension == ".m2ts") return "video/mp2t";
    return "application/octet-stream";
}

void reply_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path,
                const std::string& content_type) {
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*stream) throw std::runtime_error("Cannot open " + path.filename().string() + " for reading.");
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));

    // Byte ranges are answered here rather than by the server library, which
    // neither checks a range against the file's size nor labels multipart
    // ranges correctly. One range is honoured; several get the whole file.
    std::size_t first = 0;
    std::size_t length = size;
    const bool one_range = request.ranges.size() == 1;
    if (one_range) {
        // httplib gives a missing number as -1. For a 1000-byte file, "bytes=-200" arrives as (-1,
        // 200) and yields first 800; "bytes=900-" arrives as (900, -1) and yields first 900.
        auto [start, end] = request.ranges.front();
        if (start < 0) {  // a suffix: the last `end` bytes
            const auto tail = static_cast<std::size_t>(std::max<ssize_t>(end, 0));
            first = size - std::min(tail, size);
        } else {
            first = static_cast<std::size_t>(start);
        }
        // last is inclusive, and an open or overlong end is cut to the file's last byte: 900-5000
        // of 1000 bytes becomes 900-999, a length of 100. For an empty file size - 1 wraps round,
        // but the size == 0 test below returns before last is used.
        std::size_t last = (start < 0 || end < 0 || static_cast<std::size_t>(end) >= size) ? size - 1
                                                                                           : static_cast<std::size_t>(end);
        // first reaches size when the range starts past the end or asks for a suffix of zero
        // bytes. Past these tests last is never below first, so the length is at least 1.
        if (size == 0 || first >= size || (start >= 0 && end >= 0 && end < start)) {
            const_cast<httplib::Request&>(request).ranges.clear();
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        length = last - first + 1;
    }
    // The server would cut the range a second time; it has been applied here.
    const_cast<httplib::Request&>(request).ranges.clear();

    response.status = one_range ? 206 : 200;
    response.set_header("Accept-Ranges", "bytes");
    if (one_range) {
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(first + length - 1) + "/" + std::to_string(size));
    }
    response.set_content_provider(
        length, content_type.c_str(),
        [stream, first](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
            std::array<char, 65536> buffer;
            // A read that came up short leaves failbit set, and seekg would then not move.
            stream->clear();
            // offset counts from the start of what is sent, not of the file, so first is added:
            // for bytes 800-999, offset 0 seeks to 800.
            stream->seekg(static_cast<std::streamoff>(first + offset));
            const auto want = static_cast<std::streamsize>(std::min(wanted, buffer.size()));
            stream->read(buffer.data(), want);
            const auto got = stream->gcount();
            // Nothing read means a failed read or a file now shorter than announced; returning
            // true would make the server ask for the same offset again.
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
}

void reply_download(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path, const std::string& download_name) {
    reply_file(request, response, path, content_type_for(path));
    std::string ascii;
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores: "café.jpg" gives
    // "caf__.jpg". Quotes, backslashes and control bytes are replaced too, as they would end or
    // distort the quoted value.
    for (unsigned char c : download_name) ascii += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
    std::string disposition = "attachment; filename=\"" + ascii + "\"";
    // Only a name altered above needs the second, exact form, which clients that understand
    // filename* prefer over filename. "café.jpg" is sent there as caf%C3%A9.jpg.
    if (ascii != download_name) {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string encoded;
        for (unsigned char c : download_name) {
            if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += digits[c >> 4];
                encoded += digits[c & 0x0f];
            }
        }
        disposition += "; filename*=UTF-8''" + encoded;
    }
    response.set_header("Content-Disposition", disposition);
}

}  // namespace quill
