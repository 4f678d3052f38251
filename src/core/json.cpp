/*
 * Writes JSON text and looks up record members, with null standing for an absent one.
 */
#include "core/json.h"

namespace quill {

std::string json_text(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

const Json& record_member(const Json& record, const char* key, const char* inner) {
    // Static, so the reference returned for an absent member stays valid after the call.
    static const Json missing;
    if (!record.is_object()) return missing;
    auto found = record.find(key);
    if (found == record.end()) return missing;
    if (inner == nullptr) return *found;
    if (!found->is_object()) return missing;
    auto nested = found->find(inner);
    return nested == found->end() ? missing : *nested;
}

}  // namespace quill
