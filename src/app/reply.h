// Reply shapes shared by every handler: JSON bodies, JSON bodies streamed
// while they are read, the JSON error reply, stored files sent inline (with
// byte ranges) and the file download reply.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/json.h"
#include "core/json_stream.h"

namespace quill {


// A client error found by a handler: answered as {"error": message} with its status.
struct ClientError : std::runtime_error {
    ClientError(int status_code, const std::string& message) : std::runtime_error(message), status(status_code) {}
    int status;
};

void reply_json(httplib::Response& response, const Json& body, int status = 200);
void reply_error(httplib::Response& response, int status, const std::string& message);

// A 200 JSON reply sent in chunks as the stream gives its text, so that only
// a piece of it is held at a time; the body is the text reply_json would
// send for the whole value. The stream, and the read unit of work behind it,
// is let go when the reply ends, finished, cut off by its client or not sent
// at all (HEAD). A failure once the reply has begun can no longer change its
// status: it is logged and the connection is closed without the chunked
// body's end, so that the client sees an unfinished reply, never a short one
// that looks whole.
void reply_json_stream(const httplib::Request& request, httplib::Response& response, JsonArrayStream stream);

// One console line for a request ("GET /api/gps") that failed.
void log_failure(const std::string& request_line, const std::string& what);
void reply_ok(httplib::Response& response);

// The content type that suits a file name's extension.
std::string content_type_for(const std::filesystem::path& path);

// Sends a regular file as a page resource; byte ranges are honoured.
void reply_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path, const std::string& content_type);

// The file download reply: the file as an attachment under `download_name`.
void reply_download(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path, const std::string& download_name);

}  // namespace quill
