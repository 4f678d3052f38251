// The number and text forms that replies, records and file names share:
// half-to-even rounding on the exact binary value, fixed decimals, whole-number
// parsing, local timestamps, the duration texts, file sizes and the trimming
// and cutting of texts that the reports share.
// Nothing else in the program formats a number by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quill {

// Rounds to `decimals` places, ties to the even digit, judged on the exact
// binary value (81.25 gives 81.2; 2.675, stored just below, gives 2.67).
double round_half_even(double value, int decimals);

// The value with exactly `decimals` digits after the point, rounded as above.
std::string format_fixed(double value, int decimals);

// The shortest decimal text that reads back to the same double, in the
// common scientific-notation convention: plain digits with at least one
// decimal (".0" for whole values) for exponents from -4 to 15, otherwise
// "d.ddde+XX" with a two-digit exponent at least ("1e+16", "1.5e-05").
// "nan", "inf" and "-inf" for values that are not finite.
std::string format_shortest_real(double value);

// The shortest decimal text that reads back to the same double, always in
// plain digits with no exponent ("0.00001", "-0.1255", "2"): the form that
// XML decimals and coordinates need. "nan", "inf" and "-inf" for values that
// are not finite.
std::string format_shortest_decimal(double value);

// Reads a whole number written in decimal: optional surrounding white space,
// an optional sign and any number of leading zeros. Anything else (an empty
// text included) gives nothing; so does a number outside the 64-bit range,
// which also sets `out_of_range` when it is given.
std::optional<std::int64_t> parse_whole_number(std::string_view text, bool* out_of_range = nullptr);

// A request's whole-number argument that is a number, but one no 64-bit
// integer holds: the client asked for something that cannot exist.
struct ArgumentOutOfRange : std::out_of_range {
    using std::out_of_range::out_of_range;
};

// Local time in ISO 8601 without a zone: YYYY-MM-DDTHH:MM:SS.ffffff, the dot
// and fraction left out when the microseconds are zero.
std::string format_timestamp(std::chrono::system_clock::time_point when);
std::string timestamp_now();

// Local time as used in stored names: "%Y%m%d_%H%M%S", and with
// `with_microseconds` an underscore and six digits of microseconds after it.
std::string format_name_stamp(std::chrono::system_clock::time_point when, bool with_microseconds);

// "{minutes}:{seconds:05.2f}" of a duration in seconds: 83.5 gives "1:23.50".
std::string format_minutes_seconds(double seconds);

// The duration text of the reports: whole minutes, ":" and the whole seconds
// of the remainder as two digits; seconds are cut, never rounded, and there
// are no hours (75.9 gives "1:15", 3600 gives "60:00"). A missing, zero or
// non-finite duration gives empty text.
std::string _fmt_dur(std::optional<double> seconds);

// A file size in the reports' units: above 1048576 bytes in MB with one
// decimal ("1.0 MB"), otherwise in KB with none ("1024 KB"), rounded as
// round_half_even.
std::string format_size(double bytes);

// A whole number in decimal.
std::string format_whole_number(std::int64_t value);

// Local time as the reports print it: "%Y-%m-%d %H:%M:%S".
std::string format_report_time(std::chrono::system_clock::time_point when);

// A moment in UTC, ISO 8601 with a "Z": "2021-04-11T20:47:53Z".
std::string format_utc_time(std::chrono::sys_seconds when);

// A zone's offset from UTC in minutes as "UTC+05:30", "UTC-05:00", "UTC+00:00".
std::string format_utc_offset(int minutes);

// A span of time in words, its sign left out: "1 day 2 h 3 min 4 s",
// "15 min", "0 s"; parts that are zero are left out.
std::string format_time_span(std::int64_t seconds);

// The text without leading and trailing white space, white space being what
// Unicode calls so (ASCII blanks and controls 0x1c to 0x1f included, and the
// UTF-8 spaces such as U+00A0 and U+3000).
std::string strip_white_space(std::string_view text);

// The first `count` characters of a UTF-8 text (all of it when shorter); a
// byte that is not valid UTF-8 counts as one character.
std::string_view first_characters(std::string_view text, std::size_t count);

// The text as an XML 1.0 document can hold it: every byte that begins no
// valid UTF-8 sequence (overlong forms, surrogates and code points beyond
// U+10FFFF included) becomes U+FFFD, and the characters XML forbids (the
// controls other than tab, line feed and carriage return, U+FFFE and U+FFFF)
// are left out.
std::string xml_safe_text(std::string_view text);

// A finished sentence from a prefix and a library's failure message, which
// may span several lines: "The picture cannot be read: premature end of data."
std::string failure_sentence(std::string_view prefix, std::string_view message);

// Lower-case hexadecimal of raw bytes.
std::string to_hex(const unsigned char* bytes, std::size_t length);

}  // namespace quill
