// The number and text forms that replies, records and file names share:
// half-to-even rounding on the exact binary value, fixed decimals, whole-number
// parsing, local timestamps and the minutes:seconds duration text.
// Nothing else in the program formats a number by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Rounds to `decimals` places, ties to the even digit, judged on the exact
// binary value (81.25 gives 81.2; 2.675, stored just below, gives 2.67).
double round_half_even(double value, int decimals);

// The value with exactly `decimals` digits after the point, rounded as above.
std::string format_fixed(double value, int decimals);

// Reads a whole number written in decimal: optional surrounding white space
// and an optional sign. Anything else (an empty text included) gives nothing.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// Local time in ISO 8601 without a zone: YYYY-MM-DDTHH:MM:SS.ffffff, the dot
// and fraction left out when the microseconds are zero.
std::string format_timestamp(std::chrono::system_clock::time_point when);
std::string timestamp_now();

// Local time as used in stored names: "%Y%m%d_%H%M%S", and with
// `with_microseconds` an underscore and six digits of microseconds after it.
std::string format_name_stamp(std::chrono::system_clock::time_point when, bool with_microseconds);

// "{minutes}:{seconds:05.2f}" of a duration in seconds: 83.5 gives "1:23.50".
std::string format_minutes_seconds(double seconds);

// Lower-case hexadecimal of raw bytes.
std::string to_hex(const unsigned char* bytes, std::size_t length);

}  // namespace quill
