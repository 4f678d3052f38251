// The one wrapper every analyser runs its body in. Analysers never fail
// outward: a failure ends the body where it happened, everything the body
// set before it stays in the record, and, where the analyser reports its
// failures, the record gets an `error` entry after its own keys.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quill {

enum class FailureNote {
    silent,       // the record keeps what was set and says nothing more
    error_entry,  // the record also gets `error` with the failure's message
};

// The text of an `error` entry when the failure carries no message of its own.
inline constexpr std::string_view kUnknownFailure = "The analysis stopped on an unexpected failure.";

// Runs `body(record)`; see above for what a failure leaves.
template <class Body>
void run_analysis(Json& record, FailureNote note, Body&& body,
                  std::string_view unknown_failure = kUnknownFailure) noexcept {
    try {
        body(record);
    } catch (const std::exception& failure) {
        if (note == FailureNote::error_entry) record["error"] = std::string(failure.what());
    } catch (...) {
        if (note == FailureNote::error_entry) record["error"] = std::string(unknown_failure);
    }
}

// The same for work whose result is not a record (a file written, a frame
// read): true when `body` ran to its end, false when it failed part-way.
template <class Body>
bool run_guarded(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quill
