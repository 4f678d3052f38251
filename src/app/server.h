// The HTTP service: binds the loopback address, applies the loopback safety
// checks, and hands every request to the route table.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "core/settings.h"
#include "forensics/run_locks.h"
#include "store/db.h"

namespace quill {

struct Service {
    // Held while the service lives, so that closing a unit of work's
    // connection never folds the write-ahead log back into the database and
    // deletes it (several flushes to disk each time); SQLite's own
    // checkpoints keep the log short. Declared first, so released last.
    std::optional<Db> write_ahead_log;
    RunLocks run_locks;  // forensic runs of one item wait for each other
    httplib::Server server;
    int port = 0;  // the port actually bound
};

// Binds settings.host at settings.port (0 picks a free port). Returns null and
// a sentence in `error` when the address cannot be bound. `settings` must
// outlive the service.
std::unique_ptr<Service> bind_service(const Settings& settings, std::string* error);

// Serves until stop_service is called or the process ends.
void serve(Service& service);
void stop_service(Service& service);

}  // namespace quill
