/*
 * Reads one member of a row object through record_member and converts it by the JSON type it
 * finds, not by the column's declared type. The text readers end in scalar_text, while
 * value_number and value_flag test the types themselves. No state is kept between calls, so they
 * can run in any order.
 */
#include "reports/report_values.h"

#include <cmath>
#include <cstdint>

#include "util/text_forms.h"

namespace quill {

namespace {

std::string scalar_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Unsigned is tested before integer because is_number_integer also holds for unsigned values;
    // 2^63 would otherwise turn negative as an int64_t.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return format_whole_number(value.get<std::int64_t>());
    if (value.is_number_float()) return format_shortest_real(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_null()) return "";
    return json_text(value);
}

}  // namespace

std::string value_text(const Json& item, const char* key) { return scalar_text(record_member(item, key)); }

std::string number_text(const Json& item, const char* key) {
    const Json& value = record_member(item, key);
    // Only null becomes "0"; a stored empty text stays empty.
    return value.is_null() ? "0" : scalar_text(value);
}

double value_number(const Json& item, const char* key) {
    const Json& value = record_member(item, key);
    // A text is not parsed, so "12" counts as 0.
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return 0;
}

std::optional<double> value_duration(const Json& item, const char* key) {
    const double seconds = value_number(item, key);
    // An import can bring an infinite duration, which has no minutes.
    if (seconds == 0 || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

bool value_flag(const Json& item, const char* key) {
    const Json& value = record_member(item, key);
    if (value.is_null()) return false;
    // The text "0" does not come through here and counts as set, unlike the number 0.
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_boolean()) return value.get<bool>();
    // A text in a flag column (only an import can store one) is set unless empty.
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return true;
}

std::string camera_text(const Json& item) {
    return strip_white_space(value_text(item, "camera_make") + " " + value_text(item, "camera_model"));
}

std::string date_text(const Json& item) {
    std::string date = value_text(item, "original_date");
    if (date.empty()) date = value_text(item, "creation_date");
    return date;
}

std::vector<std::string> indicator_texts(const Json& item) {
    std::vector<std::string> texts;
    const Json& indicators = record_member(item, "stripping_indicators");
    if (!indicators.is_array()) return texts;
    // A null element adds an empty text, so the result keeps the array's length and order.
    for (const Json& indicator : indicators) texts.push_back(scalar_text(indicator));
    return texts;
}

}  // namespace quill
