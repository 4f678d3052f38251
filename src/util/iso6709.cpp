/*
 * Turns a position such as "+48.8577+002.295/" into signed decimal degrees with an optional
 * altitude. One cursor moves through the text from left to right, and each number is first cut out
 * as digits, not converted, because the count of its whole digits tells whether minutes and
 * seconds are packed into it. The pieces are then converted and held to their limits. Text left
 * over at the end makes the whole parse fail.
 */
#include "util/iso6709.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

namespace quill {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One signed number at `at`: sign, digits, optionally a point and digits.
// Gives the text of the number without its sign, the count of its whole
// digits and whether it was negative, and moves `at` past it.
struct SignedNumber {
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
    bool has_point = false;
};

// The sign is required because it is also what separates one number from the next. On failure `at`
// stays where it was. A point needs digits on both sides, so "+48." and "+.5" are refused.
std::optional<SignedNumber> read_signed(std::string_view text, std::size_t& at) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    SignedNumber number;
    number.negative = text[at] == '-';
    std::size_t i = at + 1;
    const std::size_t whole_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    number.whole = text.substr(whole_start, i - whole_start);
    if (number.whole.empty()) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        number.has_point = true;
        const std::size_t fraction_start = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        number.fraction = text.substr(fraction_start, i - fraction_start);
        if (number.fraction.empty()) return std::nullopt;
    }
    at = i;
    return number;
}

double digits_value(std::string_view digits) {
    double value = 0.0;
    // from_chars reads a point as the decimal mark whatever the locale.
    std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    return value;
}

// The decimal value of the whole digits followed by the fraction.
double decimal_value(std::string_view whole, std::string_view fraction) {
    std::string text(whole);
    if (!fraction.empty()) text.append(".").append(fraction);
    return digits_value(text);
}

// Degrees of a coordinate whose degrees take `degree_digits` digits at most
// (2 for latitude, 3 for longitude).
std::optional<double> coordinate(const SignedNumber& number, std::size_t degree_digits, double limit) {
    const std::size_t n = number.whole.size();
    double degrees = 0.0;
    if (n <= degree_digits) {
        degrees = decimal_value(number.whole, number.fraction);
    } else if (n == degree_digits + 2) {
        // Latitude "4851.462" has four whole digits: 48 degrees and 51.462 minutes, so 48 + 0.8577
        // = 48.8577. The fraction belongs to the last unit present.
        const double minutes = decimal_value(number.whole.substr(degree_digits), number.fraction);
        if (minutes >= 60.0) return std::nullopt;
        degrees = digits_value(number.whole.substr(0, degree_digits)) + minutes / 60.0;
    } else if (n == degree_digits + 4) {
        const double minutes = digits_value(number.whole.substr(degree_digits, 2));
        // Latitude "485127.72" has six: 48 + 51/60 + 27.72/3600 = 48.8577.
        const double seconds = decimal_value(number.whole.substr(degree_digits + 2), number.fraction);
        if (minutes >= 60.0 || seconds >= 60.0) return std::nullopt;
        degrees = digits_value(number.whole.substr(0, degree_digits)) + minutes / 60.0 + seconds / 3600.0;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(degrees) || degrees > limit) return std::nullopt;
    // The sign goes on last, over the full sum, so that "-4830" gives -48.5 and not -47.5; the
    // limit above is therefore tested on the size alone.
    return number.negative ? -degrees : degrees;
}

}  // namespace

std::optional<Iso6709Position> parse_iso6709(std::string_view text) {
    std::size_t at = 0;
    const auto latitude_text = read_signed(text, at);
    if (!latitude_text) return std::nullopt;
    const auto longitude_text = read_signed(text, at);
    if (!longitude_text) return std::nullopt;
    const auto latitude = coordinate(*latitude_text, 2, 90.0);
    const auto longitude = coordinate(*longitude_text, 3, 180.0);
    if (!latitude || !longitude) return std::nullopt;

    Iso6709Position position{*latitude, *longitude, std::nullopt};
    // A further sign starts the altitude, which is a plain decimal: its digit count has no meaning
    // and no range is set.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto altitude_text = read_signed(text, at);
        if (!altitude_text) return std::nullopt;
        const double altitude = decimal_value(altitude_text->whole, altitude_text->fraction);
        if (!std::isfinite(altitude)) return std::nullopt;
        position.altitude = altitude_text->negative ? -altitude : altitude;
    }
    // The closing slash may be absent, but nothing may follow it.
    if (at < text.size() && text[at] == '/') ++at;
    if (at != text.size()) return std::nullopt;
    return position;
}

}  // namespace quill
