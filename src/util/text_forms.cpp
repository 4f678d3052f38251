/*
 * Turns numbers, moments and raw bytes into text, and reads whole numbers back. Rounding to fixed
 * decimals goes through printf, while the shortest forms take their digits from to_chars. Local
 * times start from local_tm, and a fraction of a second comes from microseconds_of. The functions
 * that work by characters walk the text with next_character, which takes at least one byte per
 * step, so malformed UTF-8 is still walked to its end.
 */
#include "util/text_forms.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace quill {

double round_half_even(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // glibc's printf rounds the exact binary value with ties to even, which is
    // precisely the rule; reading the text back gives the nearest double.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return std::strtod(buffer, nullptr);
}

std::string format_fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so this holds it with sign, point and up
    // to 200 decimals.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string format_shortest_real(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest round-trip digits come from to_chars in scientific form;
    // only the layout around them is ours.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, end);
    const auto e_at = scientific.find('e');
    // The exponent is read with its sign: "1.5e-05" gives -5.
    const int exponent = std::atoi(scientific.c_str() + e_at + 1);
    std::string mantissa = scientific.substr(0, e_at);
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    // Without the point, the exponent alone places the digits: 123.45 arrives as "1.2345e+02" and
    // leaves "12345" with exponent 2.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    if (exponent < -4 || exponent >= 16) {
        std::string text = sign + digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return text + tail;
    }
    // The first digit stands at place -exponent after the point: 0.00015 has exponent -4, so three
    // zeros go before "15".
    if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
    // Digits that end before the point are filled up with zeros: 1200 has digits "12" and four
    // whole places, giving "1200.0". Otherwise the point falls inside them, as in "123.45".
    if (digits.size() <= whole_digits) return sign + digits + std::string(whole_digits - digits.size(), '0') + ".0";
    return sign + digits.substr(0, whole_digits) + "." + digits.substr(whole_digits);
}

std::string format_shortest_decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // to_chars in fixed form without a precision gives the shortest digits
    // that read back, laid out without an exponent.
    char buffer[512];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, end);
}

std::optional<std::int64_t> parse_whole_number(std::string_view text, bool* out_of_range) {
    if (out_of_range != nullptr) *out_of_range = false;
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    std::string digits;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // from_chars takes a minus but no plus, so the sign is removed by hand and only a minus is
        // put back.
        if (text.front() == '-') digits = "-";
        text.remove_prefix(1);
    }
    // A digit must follow the sign; otherwise "+-5" would reach from_chars as "-5" and be
    // accepted.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    digits += text;
    std::int64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, failure] = std::from_chars(digits.data(), end, value);
    // Checked before the range, since from_chars runs over all the digits even when they overflow:
    // a number too long with letters after it is no number, and does not set out_of_range.
    if (stop != end) return std::nullopt;
    if (failure == std::errc::result_out_of_range) {
        if (out_of_range != nullptr) *out_of_range = true;
        return std::nullopt;
    }
    if (failure != std::errc()) return std::nullopt;
    return value;
}

namespace {

std::tm local_tm(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // to_time_t may round; floor explicitly so the fraction is never negative.
    auto whole = std::chrono::system_clock::from_time_t(seconds);
    if (whole > when) seconds -= 1;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

long microseconds_of(std::chrono::system_clock::time_point when) {
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    long micros = static_cast<long>(since % 1000000);
    // The remainder of a negative count is negative, while local_tm has gone down to the second
    // before: a quarter second before 1970 gives -250000 here, and so 750000.
    return micros < 0 ? micros + 1000000 : micros;
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point when) {
    std::tm parts = local_tm(when);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string text = buffer;
    long micros = microseconds_of(when);
    if (micros != 0) {
        std::snprintf(buffer, sizeof buffer, ".%06ld", micros);
        text += buffer;
    }
    return text;
}

std::string timestamp_now() { return format_timestamp(std::chrono::system_clock::now()); }

std::string format_name_stamp(std::chrono::system_clock::time_point when, bool with_microseconds) {
    std::tm parts = local_tm(when);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &parts);
    std::string text = buffer;
    if (with_microseconds) {
        // Written even when zero, unlike the fraction in format_timestamp; 42 microseconds give
        // "_000042".
        std::snprintf(buffer, sizeof buffer, "_%06ld", microseconds_of(when));
        text += buffer;
    }
    return text;
}

std::string format_minutes_seconds(double seconds) {
    double minutes = std::floor(seconds / 60.0);
    double remainder = std::fmod(seconds, 60.0);
    // fmod keeps the sign of its input while floor goes down: -5 seconds give minute -1 and
    // remainder -5, made 55 here, so the two still add up to -5.
    if (remainder < 0) remainder += 60.0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f:%05.2f", minutes, remainder);
    return buffer;
}

std::string _fmt_dur(std::optional<double> seconds) {
    if (!seconds || *seconds == 0 || !std::isfinite(*seconds)) return "";
    const double minutes = std::floor(*seconds / 60.0);
    double remainder = std::fmod(*seconds, 60.0);
    if (remainder < 0) remainder += 60.0;
    // The remainder lies in [0, 60], so its whole part fits any integer.
    const int whole_seconds = static_cast<int>(remainder);
    // The minutes stay a double because a huge duration fits no integer; a finite one has at most
    // 307 digits here.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, minutes, std::chars_format::fixed, 0);
    std::string text(buffer, end);
    text += ':';
    if (whole_seconds < 10) text += '0';
    text += std::to_string(whole_seconds);
    return text;
}

std::string format_size(double bytes) {
    if (bytes > 1048576) return format_fixed(bytes / 1048576, 1) + " MB";
    // Ties go to the even digit: 2560 bytes are 2.5 KB and print as "2 KB".
    return format_fixed(bytes / 1024, 0) + " KB";
}

std::string format_whole_number(std::int64_t value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

std::string format_report_time(std::chrono::system_clock::time_point when) {
    std::tm parts = local_tm(when);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

std::string format_utc_time(std::chrono::sys_seconds when) {
    // Floored rather than truncated, so a moment before 1970 falls on the earlier day and the time
    // of day left over is not negative.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(when - day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
    return buffer;
}

std::string format_utc_offset(int minutes) {
    // The sign is split off first because the hours alone can lose it: -30 gives "UTC-00:30",
    // though -30 / 60 is 0.
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "UTC%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return buffer;
}

std::string format_time_span(std::int64_t seconds) {
    // Negated as unsigned, since the lowest 64-bit value has no positive counterpart in the signed
    // type.
    std::uint64_t rest = seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
    struct Unit {
        std::uint64_t seconds;
        const char* one;
        const char* many;
    };
    constexpr Unit kUnits[] = {{86400, " day", " days"}, {3600, " h", " h"}, {60, " min", " min"}, {1, " s", " s"}};
    std::string text;
    // The largest unit comes first and each takes its share of the rest: 90061 gives 1 day, then 1
    // h, 1 min and 1 s.
    for (const Unit& unit : kUnits) {
        const std::uint64_t count = rest / unit.seconds;
        rest %= unit.seconds;
        if (count == 0) continue;
        if (!text.empty()) text += ' ';
        text += std::to_string(count) + (count == 1 ? unit.one : unit.many);
    }
    return text.empty() ? "0 s" : text;
}

namespace {

// The code point of a byte that begins no valid UTF-8 sequence.
constexpr char32_t kNone = 0xFFFFFFFF;

// The length of the UTF-8 sequence at the start of `text` and its code point;
// a byte that begins no valid sequence is one character of its own, with no
// code point.
std::pair<std::size_t, char32_t> next_character(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, lead};
    std::size_t length = 0;
    char32_t code = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. Longer
    // overlong forms and surrogates do pass, which xml_safe_text checks for itself.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {1, kNone};
    }
    if (text.size() < length) return {1, kNone};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        // Only the lead byte is consumed, so the byte that broke the sequence is looked at afresh
        // and may begin a character.
        if ((next & 0xC0) != 0x80) return {1, kNone};
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    return {length, code};
}

// kNone matches none of these ranges, so an invalid byte counts as text and is not stripped.
bool is_white_space(char32_t c) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
    if (c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
        c == 0x3000)
        return true;
    return c >= 0x2000 && c <= 0x200A;
}

}  // namespace

std::string strip_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto [length, code] = next_character(text.substr(at));
        if (!is_white_space(code)) {
            if (!seen) begin = at;
            seen = true;
            // Moves on with each character that is not white space, so inner spaces stay and
            // trailing ones fall outside: " a b " keeps bytes 1 to 3.
            end = at + length;
        }
        at += length;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

// The result is a view into the given text, valid only as long as that text's memory, and ends
// between characters as next_character counts them.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += next_character(text.substr(at)).first;
    return text.substr(0, at);
}

std::string xml_safe_text(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto [length, code] = next_character(text.substr(at));
        // next_character takes any well-shaped sequence; XML parsers take only
        // the shortest form of a scalar value.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool not_scalar = (code >= 0xD800 && code <= 0xDFFF) || (code > 0x10FFFF && code != kNone);
        if (overlong || not_scalar) {
            // Only the first byte is replaced now; the rest follow one by one, so the surrogate ED
            // A0 80 becomes three U+FFFD.
            length = 1;
            code = kNone;
        }
        // Must come before the range test below, which kNone, being above 0x20, would pass.
        if (code == kNone) {
            safe += "\xEF\xBF\xBD";
        } else if (code >= 0x20 || code == 0x09 || code == 0x0A || code == 0x0D) {
            if (code != 0xFFFE && code != 0xFFFF) safe.append(text.substr(at, length));
        }
        at += length;
    }
    return safe;
}

std::string to_hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        // The high half comes first: 0xAF gives "af".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string failure_sentence(std::string_view prefix, std::string_view message) {
    std::string text(prefix);
    text += ": ";
    // White space is only noted here and written before the next visible character, so a run with
    // line breaks becomes one space and trailing space disappears.
    bool space = false;
    for (char c : message) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        if (space && text.back() != ' ') text += ' ';
        space = false;
        text += c;
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == ':')) text.pop_back();
    // With the end marks removed above, a message that has its own full stop does not get two, and
    // an empty message leaves just the prefix and a full stop.
    return text + ".";
}

}  // namespace quill
