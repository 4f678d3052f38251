// The route table's machinery: matching a request path against the table's
// patterns, choosing the handler by method, reading JSON bodies, and the
// boundary where client errors and uncaught failures become replies.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/reply.h"
#include "core/settings.h"
#include "forensics/run_locks.h"

namespace quill {

// What a handler receives: the settings, the service's table that keeps
// forensic runs of one item apart, the request and its reply, the path
// parameter, and the body (read whole for JSON routes, streamed otherwise).
struct Call {
    const Settings& settings;
    RunLocks& run_locks;
    const httplib::Request& request;
    httplib::Response& response;
    const httplib::ContentReader* reader = nullptr;  // streaming routes only
    std::int64_t id = 0;                             // <int:...>
    std::string rest;                                // <path:...>
    std::string body;                                // JSON routes only
};

using Handler = void (*)(Call&);

// How a route takes its request body.
enum class BodyKind { none, json, stream };

struct Route {
    std::string_view method;   // "GET", "POST", "PUT" or "DELETE"
    std::string_view pattern;  // "/api/evidence/<int:eid>"
    Handler handler;
    BodyKind body = BodyKind::none;
};

// Matches a decoded request path against one pattern. `<int:x>` takes one
// segment of decimal digits (too large a number matches as -1, an id that
// names nothing); `<path:x>` takes the non-empty rest of the path.
bool match_route(std::string_view pattern, std::string_view path, std::int64_t* id, std::string* rest);

// Finds the handler and runs it; answers 404 or 405 as JSON errors when the
// table has no route, 400 for a malformed JSON body, and 500 with the failure's
// message (logged on the console) when the handler throws.
void dispatch(std::span<const Route> routes, const Settings& settings, RunLocks& run_locks,
              const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);

// The JSON object of a request body; a missing body, one that is not JSON
// or JSON that is not an object is a client error (400).
Json parse_json_object(const std::string& body);

}  // namespace quill
