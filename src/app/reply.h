// Reply shapes shared by every handler: JSON bodies, the JSON error reply,
// stored files sent inline (with byte ranges) and the file download reply.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/json.h"

namespace quill {


// A client error found by a handler: answered as {"error": message} with its status.
struct ClientError : std::runtime_error {
    ClientError(int status_code, const std::string& message) : std::runtime_error(message), status(status_code) {}
    int status;
};

void reply_json(httplib::Response& response, const Json& body, int status = 200);
void reply_error(httplib::Response& response, int status, const std::string& message);
void reply_ok(httplib::Response& response);

// The content type that suits a file name's extension.
std::string content_type_for(const std::filesystem::path& path);

// Sends a regular file as a page resource; byte ranges are honoured.
void reply_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path, const std::string& content_type);

// The file download reply: the file as an attachment under `download_name`.
void reply_download(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path, const std::string& download_name);

}  // namespace quill
