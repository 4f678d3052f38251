// The arguments of the paged overviews (binned map, timeline spans, duplicate
// pages) as a request gives them: read from their text, checked, and refused
// in a sentence that says which argument and why.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quill {

// An argument that has no meaning. The service answers it with a client
// error.
struct OverviewArgumentError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A whole number from `low` to `high`, or `fallback` when the argument is
// absent.
std::int64_t whole_argument(const std::optional<std::string>& text, const char* name, std::int64_t fallback,
                            std::int64_t low, std::int64_t high);

}  // namespace quill
