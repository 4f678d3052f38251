// Where the analyses of uploaded files run. The service may hand them to
// worker processes (app/workers.h); a subsystem names the job and its
// request and gets the record back, without knowing how it travelled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quill {

// The record a job gave, or none with one sentence saying why the worker
// stopped on the file.
struct JobResult {
    std::optional<Json> record;
    std::string failure;
};

// Runs a named job with its request in a worker process.
using JobRunner = std::function<JobResult(std::string_view job, const Json& request)>;

}  // namespace quill
