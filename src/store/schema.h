// Creates the case tables and the forensic tables. Both scripts only create
// what is missing; an existing table or index is never altered.
#pragma once

#include <filesystem>

namespace quill {

void init_db(const std::filesystem::path& db_path);
void init_forensic_db(const std::filesystem::path& db_path);

}  // namespace quill
