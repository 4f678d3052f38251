#include "app/server.h"

#include <limits>

#include "app/router.h"
#include "app/routes.h"

namespace quill {

namespace {

// Long requests (an upload waiting for its preview) hold a worker each, and a
// browser keeps several connections open, so the pool is generous.
constexpr std::size_t kWorkerThreads = 32;

// Requests one connection may carry before the service closes it. The
// library's default of five makes a client that sends many requests one after
// another (the page's uploads, a script's) connect again and again, and each
// new connection lands on another of the pool's threads.
constexpr std::size_t kRequestsPerConnection = 1000;

// Per read and per write; a slow multi-gigabyte upload only needs progress
// within this time, not the whole transfer.
constexpr time_t kSocketTimeoutSeconds = 300;

// A request is refused unless it names this service's own loopback address
// (DNS rebinding), and a state-changing request is refused when it comes from
// another site's page.
httplib::Server::HandlerResponse check_loopback(const Service& service, const httplib::Request& request,
                                                httplib::Response& response) {
    const std::string port = std::to_string(service.port);
    const std::string host = request.get_header_value("Host");
    const bool own_host = host.empty() || host == "127.0.0.1:" + port || host == "localhost:" + port;
    if (!own_host) {
        response.set_header("Connection", "close");
        reply_error(response, 403, "Forbidden: requests must be addressed to this service's loopback address.");
        return httplib::Server::HandlerResponse::Handled;
    }
    const bool changes_state = request.method == "POST" || request.method == "PUT" || request.method == "DELETE" ||
                               request.method == "PATCH";
    if (changes_state && request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
            response.set_header("Connection", "close");
            reply_error(response, 403, "Forbidden: requests from other sites are refused.");
            return httplib::Server::HandlerResponse::Handled;
        }
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

std::unique_ptr<Service> bind_service(const Settings& settings, std::string* error) {
    auto service = std::make_unique<Service>();
    service->write_ahead_log = hold_write_ahead_log(settings.db_path);
    httplib::Server& server = service->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(kRequestsPerConnection);
    // Address reuse lets a restart bind at once; port sharing (the library's
    // default) would let two copies serve the same port side by side.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
    server.set_read_timeout(kSocketTimeoutSeconds, 0);
    server.set_write_timeout(kSocketTimeoutSeconds, 0);

    const Service* self = service.get();
    server.set_pre_routing_handler([self](const httplib::Request& request, httplib::Response& response) {
        // Replies are never compressed: over loopback it only costs time, and
        // the library's Brotli runs at its slowest setting (more than a minute
        // for a map of 24,000 points). The request is the server's own object.
        const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        return check_loopback(*self, request, response);
    });

    const auto routes = route_table();
    RunLocks& run_locks = service->run_locks;
    auto plain = [&settings, &run_locks, routes](const httplib::Request& request, httplib::Response& response) {
        dispatch(routes, settings, run_locks, request, response, nullptr);
    };
    auto with_body = [&settings, &run_locks, routes](const httplib::Request& request, httplib::Response& response,
                                                     const httplib::ContentReader& reader) {
        dispatch(routes, settings, run_locks, request, response, &reader);
    };
    server.Get(".*", plain);
    server.Options(".*", plain);
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Delete(".*", with_body);
    server.Patch(".*", with_body);

    if (settings.port == 0) {
        service->port = server.bind_to_any_port(settings.host);
    } else {
        service->port = server.bind_to_port(settings.host, settings.port) ? settings.port : -1;
    }
    if (service->port <= 0) {
        *error = "Cannot listen on " + settings.host + ":" + std::to_string(settings.port) +
                 ": the address is in use or not available.";
        return nullptr;
    }
    return service;
}

void serve(Service& service) { service.server.listen_after_bind(); }

void stop_service(Service& service) { service.server.stop(); }

}  // namespace quill
