// Whether pieces of evidence are related: the comparison of two items (hash
// similarity and six findings, logged in the comparisons table) and the list
// of exact and near duplicates. Knows nothing of HTTP.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "cases/arguments.h"
#include "core/json.h"

#include "core/settings.h"

namespace quill {


// Whether a request member fails to name an item: missing members, null,
// false, 0, the empty text and empty lists or objects do.
bool names_nothing(const Json& member);

// Reads both rows as given (an id that names no row, or a list or object,
// throws and logs nothing), computes the findings, logs the comparison in a
// second unit of work and returns the comparison answer.
Json compare_evidence(const Settings& settings, const Json& id_a, const Json& id_b);

// {"exact": groups sharing a SHA-256, "near": pairs 1 to 10 bits apart}.
Json find_duplicates(const Settings& settings);

struct DuplicatePageArguments {
    std::optional<std::string> kind;    // "exact" or "near"
    std::optional<std::string> limit;   // 1 to 1000, default 100
    std::optional<std::string> offset;  // 0 or more, default 0
};

// One page of one list of find_duplicates, its entries exactly as that list
// holds them and in its order: {"kind", "total", "offset", "limit", "items"}.
// The exact groups are paged by the database; the near pairs are all found
// (the search has no shorter way) and only the page's names are read.
Json duplicate_page(const Settings& settings, const DuplicatePageArguments& arguments);

}  // namespace quill
