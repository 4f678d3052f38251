/*
 * Matches a request against the route table, prepares the body the way the chosen route wants it,
 * runs the handler and turns what it throws into a JSON error reply. dispatch scans the rows with
 * match_route, fills a Call with the id, rest and body found, and passes it to the handler, which
 * writes the response itself. A null reader means there is no body left to read from the
 * connection.
 */
#include "app/router.h"

#include <vector>

#include "app/multipart.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// JSON bodies are small; anything beyond this is refused instead of held.
constexpr std::size_t kJsonBodyLimit = 64 * 1024 * 1024;

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The <= lets an empty path or a trailing slash yield a last empty segment: "" gives one empty
    // segment, which is how the pattern "/" matches the path "/".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

std::int64_t id_from_digits(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        // Checked before multiplying, so value * 10 + 9 cannot overflow. The limit is
        // 922337203685477579, which makes 9223372036854775799 the largest id accepted; the eight
        // values above it that would still fit also give -1.
        if (value > (INT64_MAX - 9) / 10) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// id may be written even when the match then fails: /api/evidence/7/x against
// /api/evidence/<int:eid>/times sets 7 before returning false. Callers must use the outputs only
// after true.
bool match_route(std::string_view pattern, std::string_view path, std::int64_t* id, std::string* rest) {
    if (path.empty() || path.front() != '/') return false;
    const auto pattern_segments = split_path(pattern.substr(1));
    std::string_view remaining = path.substr(1);
    for (std::size_t i = 0; i < pattern_segments.size(); ++i) {
        std::string_view expected = pattern_segments[i];
        // This returns at once, so a <path:...> segment has to be the pattern's last; anything
        // after it would be ignored.
        if (expected.starts_with("<path:")) {
            // The rest of the path, slashes included; like the usual converter
            // it must be non-empty and not start with a slash.
            if (remaining.empty() || remaining.front() == '/') return false;
            *rest = std::string(remaining);
            return true;
        }
        std::size_t slash = remaining.find('/');
        const bool last = i + 1 == pattern_segments.size();
        std::string_view segment = remaining.substr(0, slash);
        if (expected.starts_with("<int:")) {
            if (segment.empty()) return false;
            for (char c : segment) {
                if (c < '0' || c > '9') return false;
            }
            *id = id_from_digits(segment);
        } else if (segment != expected) {
            return false;
        }
        // A slash after the last segment means the path goes on, so /api/gps/ does not match
        // /api/gps.
        if (last) return slash == std::string_view::npos;
        if (slash == std::string_view::npos) return false;
        remaining = remaining.substr(slash + 1);
    }
    return false;
}

Json parse_json_object(const std::string& body) {
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw ClientError(400, "The request body must be a JSON object.");
    return value;
}

namespace {

// Reads the body and drops it, so that on a kept-alive connection the next request starts where
// this body ends.
bool drain_body(const httplib::Request& request, const httplib::ContentReader* reader) {
    if (reader == nullptr) return true;
    return read_body_bytes(request, *reader, [](const char*, std::size_t) { return true; });
}

bool read_body(const httplib::Request& request, const httplib::ContentReader* reader, std::string* body) {
    if (reader == nullptr) {
        *body = request.body;
        return true;
    }
    return read_body_bytes(request, *reader, [body](const char* data, std::size_t length) {
        // Tested before appending, so body never grows past the limit; exactly 64 MiB still
        // passes. A read that fails is answered with 400 by dispatch.
        if (body->size() + length > kJsonBodyLimit) return false;
        body->append(data, length);
        return true;
    });
}

}  // namespace

void dispatch(std::span<const Route> routes, const Settings& settings, RunLocks& run_locks,
              const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader) {
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    const Route* chosen = nullptr;
    std::string allowed;
    std::int64_t id = 0;
    std::string rest;
    // The scan goes on after a match, because a 405 or OPTIONS reply needs the methods of all rows
    // that fit the path: DELETE on /api/suspects is answered with "Allow: GET, POST".
    for (const Route& route : routes) {
        std::int64_t candidate_id = 0;
        std::string candidate_rest;
        if (!match_route(route.pattern, request.path, &candidate_id, &candidate_rest)) continue;
        if (!allowed.empty()) allowed += ", ";
        allowed += route.method;
        if (route.method == method && chosen == nullptr) {
            chosen = &route;
            id = candidate_id;
            rest = std::move(candidate_rest);
        }
    }

    if (chosen == nullptr) {
        drain_body(request, reader);
        if (allowed.empty()) {
            reply_error(response, 404, "Not found");
        } else if (method == "OPTIONS") {
            response.status = 204;
            response.set_header("Allow", allowed + ", OPTIONS");
        } else {
            response.set_header("Allow", allowed);
            reply_error(response, 405, "Method not allowed");
        }
        return;
    }

    Call call{settings, run_locks, request, response, nullptr, 0, {}, {}};
    call.id = id;
    call.rest = std::move(rest);
    try {
        switch (chosen->body) {
            case BodyKind::none:
                drain_body(request, reader);
                break;
            case BodyKind::json:
                if (!read_body(request, reader, &call.body))
                    throw ClientError(400, "The request body could not be read.");
                break;
            case BodyKind::stream:
                call.reader = reader;
                break;
        }
        // Streamed and file bodies are produced after the handler returns, so a failure there is
        // outside this try.
        chosen->handler(call);
    } catch (const ClientError& error) {
        // ClientError is a std::runtime_error, so this handler must stay ahead of the
        // std::exception one, or client errors would be logged and sent as 500.
        reply_error(response, error.status, error.what());
    } catch (const ArgumentOutOfRange& error) {
        reply_error(response, 400, error.what());
    } catch (const std::exception& error) {
        log_failure(request.method + ' ' + request.path, error.what());
        reply_error(response, 500, error.what());
    } catch (...) {
        log_failure(request.method + ' ' + request.path, "unknown failure");
        reply_error(response, 500, "The request failed.");
    }
}

}  // namespace quill
