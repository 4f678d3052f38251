// Rows planted straight into a test case's database, for tests where going
// through uploads would only obscure what is being checked.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

#include "core/settings.h"

namespace quill::testing {


// Inserts a row into `table` with the given columns (the keys of `columns`);
// returns its id. Columns that are not given take the schema's defaults.
std::int64_t plant_row(const Settings& settings, const std::string& table, const Json& columns);

// An evidence row; file_path and file_name default to "planted.jpg".
std::int64_t plant_evidence(const Settings& settings, Json columns = Json::object());

// A single number read by `sql` (a COUNT, say) from the case database.
std::int64_t count_of(const Settings& settings, const std::string& sql);

// Every row `sql` reads, as row objects.
Json rows_of(const Settings& settings, const std::string& sql);

// Runs `sql` (statements that change the case) in one write unit of work.
void change_rows(const Settings& settings, const std::string& sql);

}  // namespace quill::testing
