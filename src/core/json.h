// The one JSON value type of the program (objects keep their key order, as
// records and replies must) and the one writer of JSON text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quill {

using Json = nlohmann::ordered_json;

// JSON text of a value: compact by default, or indented by `indent` spaces.
// Invalid UTF-8 in a text (a client's file name may hold any bytes) is
// replaced by U+FFFD rather than failing the writer.
std::string json_text(const Json& value, int indent = -1);

// A member of a record, or of a map inside it (`key`.`inner`); null when the
// record, the map or the member is missing.
const Json& record_member(const Json& record, const char* key, const char* inner = nullptr);

}  // namespace quill
