/*
 * Pins down the exact text that numbers, times, sizes and raw strings turn into, and how text is
 * parsed back into whole numbers. The tests mostly walk tables of an input and its expected result
 * and compare strings exactly, so a change in rounding, padding or sign shows at once. The time
 * tests build their inputs with local_time, which makes the expected local text the same in
 * different time zones.
 */
#include "util/text_forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace quill {
namespace {

TEST(TextForms, RoundsHalfToEvenOnTheExactBinaryValue) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    // 81.25 and 93.75 are exact in binary and so true ties: they go to the even digit, 81.2 and
    // 93.8. 2.675 is stored slightly below its decimal value, so it is no tie and gives 2.67.
    const Case cases[] = {
        {81.25, 1, 81.2},    {93.75, 1, 93.8},   {98.4375, 1, 98.4}, {84.375, 1, 84.4},
        {2.675, 2, 2.67},    {29.97002997, 2, 29.97}, {0.125, 2, 0.12}, {0.375, 2, 0.38},
        {-81.25, 1, -81.2},  {100.0, 1, 100.0},   {0.48, 2, 0.48},    {2.5, 0, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(round_half_even(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
    }
}

TEST(TextForms, FixedDecimals) {
    EXPECT_EQ(format_fixed(29.97002997, 2), "29.97");
    EXPECT_EQ(format_fixed(0, 2), "0.00");
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");
}

TEST(TextForms, ShortestRoundTripReals) {
    // Whole values keep a ".0". The exponent form appears at 1e16 and at 1.5e-5, with at least two
    // exponent digits, while 123456789012345.0 and 0.0001 stay positional. Negative zero keeps its
    // sign.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},         {-0.0, "-0.0"},       {100.0, "100.0"},    {0.1, "0.1"},
        {29.97002997002997, "29.97002997002997"},   {1e16, "1e+16"},     {123456789012345.0, "123456789012345.0"},
        {1.5e-5, "1.5e-05"},  {0.0001, "0.0001"},   {-2.5, "-2.5"},      {1e100, "1e+100"},
        {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_shortest_real(value), text) << text;
    EXPECT_EQ(format_shortest_real(std::nan("")), "nan");
    EXPECT_EQ(format_shortest_real(-INFINITY), "-inf");
}

TEST(TextForms, ShortestDecimalsWithoutAnExponent) {
    // Unlike the form above, whole values have no ".0" and small ones are written out in zeros.
    const std::pair<double, const char*> cases[] = {
        {51.5334, "51.5334"},  {-0.1255, "-0.1255"},  {-74.0445, "-74.0445"},  {2.0, "2"},
        {0.0, "0"},            {1e-5, "0.00001"},     {-1.5e-7, "-0.00000015"}, {26.756, "26.756"},
        {51.50735, "51.50735"}, {0.1 + 0.2, "0.30000000000000004"},          {180.0, "180"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_shortest_decimal(value), text) << text;
        // Compared exactly, not nearly: the text must hold enough digits to give back the same
        // double, as the 17 digits of 0.1 + 0.2 do.
        EXPECT_EQ(std::strtod(format_shortest_decimal(value).c_str(), nullptr), value) << text;
    }
    EXPECT_EQ(format_shortest_decimal(std::nan("")), "nan");
    EXPECT_EQ(format_shortest_decimal(INFINITY), "inf");
}

TEST(TextForms, ParsesWholeNumbers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // Spaces around the number are accepted, but not inside it or after the sign. Leading zeros do
    // not count towards the range, so a long run of them still parses, and both ends of the 64-bit
    // range are valid.
    const Case cases[] = {
        {"7", 7}, {" 7 ", 7}, {"+12", 12}, {"-3", -3}, {"0", 0},
        {"", std::nullopt}, {"abc", std::nullopt}, {"1.5", std::nullopt}, {"7x", std::nullopt},
        {"-", std::nullopt}, {"1 2", std::nullopt}, {"+-5", std::nullopt}, {"- 5", std::nullopt},
        {"0000000000000000001", 1}, {"-00000000000000000000000042", -42},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
    };
    for (const Case& c : cases) {
        // Starts as true, so the check below proves that the parser clears the flag, also for text
        // that is no number at all.
        bool out_of_range = true;
        EXPECT_EQ(parse_whole_number(c.text, &out_of_range), c.expected) << '"' << c.text << '"';
        EXPECT_FALSE(out_of_range) << '"' << c.text << '"';
    }
    // The first two lie one beyond either end of the range. They give no value, like malformed
    // text, and only the flag tells the two apart.
    for (const char* too_large : {"9223372036854775808", "-9223372036854775809", "99999999999999999999"}) {
        bool out_of_range = false;
        EXPECT_EQ(parse_whole_number(too_large, &out_of_range), std::nullopt) << too_large;
        EXPECT_TRUE(out_of_range) << too_large;
    }
}

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second,
                                                 int micros) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    parts.tm_isdst = -1;
    // time_t carries whole seconds here, so the microseconds are added afterwards.
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::microseconds(micros);
}

TEST(TextForms, TimestampsLeaveOutTheFractionAtAWholeSecond) {
    EXPECT_EQ(format_timestamp(local_time(2026, 3, 4, 5, 6, 7, 0)), "2026-03-04T05:06:07");
    EXPECT_EQ(format_timestamp(local_time(2026, 3, 4, 5, 6, 7, 1)), "2026-03-04T05:06:07.000001");
    // The text without a fraction is a prefix of the one with it, so sorting the strings keeps the
    // order in time.
    EXPECT_LT(format_timestamp(local_time(2026, 3, 4, 5, 6, 7, 0)),
              format_timestamp(local_time(2026, 3, 4, 5, 6, 7, 1)));
    EXPECT_EQ(format_name_stamp(local_time(2026, 3, 4, 5, 6, 7, 42), false), "20260304_050607");
    EXPECT_EQ(format_name_stamp(local_time(2026, 3, 4, 5, 6, 7, 42), true), "20260304_050607_000042");
}

TEST(TextForms, MinutesAndSeconds) {
    EXPECT_EQ(format_minutes_seconds(83.5), "1:23.50");
    EXPECT_EQ(format_minutes_seconds(5.25), "0:05.25");
    // Minutes are not carried into hours: 3725.4 is 62 * 60 + 5.4.
    EXPECT_EQ(format_minutes_seconds(3725.4), "62:05.40");
    EXPECT_EQ(format_minutes_seconds(100.0), "1:40.00");
}

TEST(TextForms, ReportDurationsCutTheSeconds) {
    // Seconds are cut, so 75.9 gives 1:15, and 0.4 gives 0:00 although an exact zero gives no
    // text. Negative values divide downwards: -5 is -1 minute plus 55 seconds. For 1e20 the
    // minutes are the nearest double to the quotient, printed in full, with 40 seconds left over.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {75.9, "1:15"},   {5.0, "0:05"},   {0.4, "0:00"},     {3600.0, "60:00"},   {59.999, "0:59"},
        {0.0, ""},        {std::nullopt, ""}, {-0.0, ""},     {INFINITY, ""},      {std::nan(""), ""},
        {-5.0, "-1:55"},  {7322.0, "122:02"}, {1e20, "1666666666666666752:40"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(_fmt_dur(seconds), text) << (seconds ? *seconds : -1);
}

TEST(TextForms, SizesInKilobytesAndMegabytes) {
    // Up to and including 1048576 bytes the size is in KB. Ties go to the even number: 1536 / 1024
    // = 1.5 gives 2, and 2560 / 1024 = 2.5 gives 2 as well.
    const std::pair<double, const char*> cases[] = {
        {0, "0 KB"},          {1536, "2 KB"},          {2560, "2 KB"},        {1048576, "1024 KB"},
        {1048577, "1.0 MB"},  {1572864, "1.5 MB"},     {511, "0 KB"},         {513, "1 KB"},
        {5000000000.0, "4768.4 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(TextForms, WholeNumbersAndReportTimes) {
    EXPECT_EQ(format_whole_number(0), "0");
    EXPECT_EQ(format_whole_number(-42), "-42");
    EXPECT_EQ(format_whole_number(INT64_MIN), "-9223372036854775808");
    // The 999999 microseconds are dropped, not rounded up to the next second.
    EXPECT_EQ(format_report_time(local_time(2026, 3, 4, 5, 6, 7, 999999)), "2026-03-04 05:06:07");
}

TEST(TextForms, UtcTimesOffsetsAndSpans) {
    using std::chrono::sys_days;
    const auto day = sys_days(std::chrono::year(2021) / 4 / 11);
    EXPECT_EQ(format_utc_time(day + std::chrono::hours(20) + std::chrono::minutes(47) + std::chrono::seconds(53)),
              "2021-04-11T20:47:53Z");
    // One second before the epoch belongs to the previous day, so the division into days must
    // round down and not towards zero.
    EXPECT_EQ(format_utc_time(std::chrono::sys_seconds(std::chrono::seconds(-1))), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_utc_offset(330), "UTC+05:30");
    EXPECT_EQ(format_utc_offset(-300), "UTC-05:00");
    EXPECT_EQ(format_utc_offset(0), "UTC+00:00");
    EXPECT_EQ(format_time_span(0), "0 s");
    EXPECT_EQ(format_time_span(900), "15 min");
    // The sign is dropped: 79293 is 22 * 3600 + 93, and 93 is 1 min 33 s.
    EXPECT_EQ(format_time_span(-79293), "22 h 1 min 33 s");
    // Parts that are zero are left out, here the minutes.
    EXPECT_EQ(format_time_span(86400 + 7200 + 4), "1 day 2 h 4 s");
    EXPECT_EQ(format_time_span(3 * 86400), "3 days");
    // The magnitude of INT64_MIN is 9223372036854775808, one more than a signed 64-bit integer can
    // hold, so simply negating the argument would overflow.
    EXPECT_EQ(format_time_span(INT64_MIN), "106751991167300 days 15 h 30 min 8 s");
}

TEST(TextForms, StripsUnicodeWhiteSpaceAndCutsByCharacters) {
    // The no-break space and the ideographic space are stripped, as are the control characters
    // 0x1C and 0x1F. A byte that is not UTF-8 stays in place.
    const std::pair<const char*, const char*> stripped[] = {
        {" Canon ", "Canon"},     {" EOS", "EOS"},            {"", ""},              {" \t\n\r\v\f", ""},
        {"\xC2\xA0Nikon\xE3\x80\x80", "Nikon"},              {"a b", "a b"},        {"\x1fx\x1c", "x"},
        {"\xFF ", "\xFF"},        {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // a zero-width space is not white space
    };
    for (const auto& [text, expected] : stripped) EXPECT_EQ(strip_white_space(text), expected) << text;

    EXPECT_EQ(first_characters("0123456789abcdef0123456789", 24), "0123456789abcdef01234567");
    EXPECT_EQ(first_characters("abc", 24), "abc");
    EXPECT_EQ(first_characters("", 16), "");
    // The accented letter takes two bytes but counts as one character, so the result is three
    // bytes long.
    EXPECT_EQ(first_characters("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
    EXPECT_EQ(first_characters("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
    // Bytes that form no valid character count as one each, so neither is lost nor joined to the
    // x.
    EXPECT_EQ(first_characters("\xFF\xC3x", 2), "\xFF\xC3");
}

TEST(TextForms, XmlSafeTextReplacesInvalidUtf8AndDropsForbiddenCharacters) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    // The explicit length of 13 keeps the text after the NUL, where a plain literal would end.
    // Literals are split after some hex escapes because a following letter such as e or b would be
    // read as another hex digit. In the malformed sequences each byte gets its own replacement, so
    // the surrogate gives three; a well-formed but forbidden character such as U+FFFE vanishes
    // without one.
    const std::pair<std::string, std::string> cases[] = {
        {"plain <a & b>", "plain <a & b>"},
        {"", ""},
        {"t\xC3\xA9st \xF0\x9F\x98\x80", "t\xC3\xA9st \xF0\x9F\x98\x80"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0bell\x07" "esc\x1b", 13), "nulbellesc"},
        {"\x0b\x0c\x1f", ""},
        {"bad\xFF" "byte", "bad" + kReplacement + "byte"},
        {"cut\xC3", "cut" + kReplacement},
        {"\xC0\xAF", kReplacement + kReplacement},                          // overlong '/'
        {"\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},       // overlong '/'
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},       // a surrogate
        {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},  // beyond U+10FFFF
        {"\xEF\xBF\xBE\xEF\xBF\xBFx", "x"},                                // U+FFFE and U+FFFF
        {"\x7f\xC2\x85", "\x7f\xC2\x85"},                                   // allowed, if discouraged
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(xml_safe_text(text), expected) << text;
}

TEST(FailureSentence, JoinsLinesAndEndsWithOneFullStop) {
    // The line break inside the detail becomes a space, the one at the end disappears, and a full
    // stop is added.
    EXPECT_EQ(failure_sentence("The picture cannot be read", "VipsJpeg: premature end\nof data segment\n"),
              "The picture cannot be read: VipsJpeg: premature end of data segment.");
    // The detail already ends with a full stop, so no second one follows.
    EXPECT_EQ(failure_sentence("The picture cannot be read", "Failed to read image data."),
              "The picture cannot be read: Failed to read image data.");
}

}  // namespace
}  // namespace quill
