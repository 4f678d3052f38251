/*
 * Gathers the times recorded for a piece of evidence (EXIF, GPS, video container, file name, time
 * of adding) and reports where they contradict each other. evidence_times loads the row and hands
 * its parts to times_panel, where one reader per source returns nothing if the source is absent,
 * or an entry without a clock if its text cannot be read. Such an entry is still listed but takes
 * no part in comparisons that need a clock. Times are counted as seconds of the wall clock read as
 * if UTC, with the zone offset kept apart, so an unknown zone stays distinct from UTC. The
 * findings functions rely on times_panel to check that the clocks they dereference exist.
 */
#include "cases/times.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <vector>

#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

using Seconds = std::int64_t;

constexpr Seconds kDay = 86400;
// Zone offsets are multiples of fifteen minutes, so a camera without a zone should differ from GPS
// time by about a multiple of this.
constexpr Seconds kQuarterHour = 900;
// How far a camera's time may stand from the GPS time stamp and still count
// as the same moment: a fix is often a little older than the picture.
constexpr Seconds kClockTolerance = 120;
// Zones run from UTC-12:00 to UTC+14:00: two wall clocks of one moment are
// never further apart than this.
constexpr Seconds kWidestZoneGap = 26 * 3600;
// Applied to the size of an offset, whatever its sign, so -14:00 is accepted as well as +14:00.
constexpr int kLargestOffsetMinutes = 14 * 60;

// A time as a source gives it: the wall-clock fields (read as if UTC) and,
// when the zone is known, its offset east of UTC in minutes.
struct Clock {
    // "11:25:40+0300" is held as the seconds of 11:25:40 with offset 180; utc() takes away 10800
    // seconds and gives 08:25:40.
    Seconds wall = 0;
    std::optional<int> offset;

    // None means the zone is unknown. Callers must then compare wall clocks or show no UTC time,
    // not assume an offset of 0.
    std::optional<Seconds> utc() const {
        if (!offset) return std::nullopt;
        return wall - static_cast<Seconds>(*offset) * 60;
    }
};

// Seconds since 1970-01-01 00:00:00, negative for earlier dates: 1970-01-02 00:00:01 gives 86401.
// A leap second written as 60 is refused.
std::optional<Seconds> civil_seconds(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    // Checked before the casts, since chrono's month and day types hold only small unsigned values
    // and would not keep an arbitrary number.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Catches days that pass the range check but are not in the calendar, such as 30 February or
    // 29 February 2019.
    if (!date.ok()) return std::nullopt;
    return static_cast<Seconds>(std::chrono::sys_days(date).time_since_epoch().count()) * kDay + hour * 3600 +
           minute * 60 + second;
}

// `count` decimal digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
    // The position moves only after all digits have been read, so a failure leaves it where it
    // was. Signs and blanks are not digits and fail.
    if (text.size() < at + count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

// Takes exactly one character out of the allowed set, and leaves the position alone when the next
// one is not in it.
bool separator(std::string_view text, std::size_t& at, std::string_view allowed) {
    if (at >= text.size() || allowed.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

// "YYYY?MM?DD?HH?MM?SS" with the separators given, from `at`.
std::optional<Seconds> date_and_time(std::string_view text, std::size_t& at, std::string_view date_separators,
                                     std::string_view middle, std::string_view time_separators) {
    // On success the position stands just behind the seconds, and the caller judges what follows.
    // On failure it may stand anywhere in between, so callers must give up rather than go on from
    // there. Each separator is checked on its own, so a set of two may be mixed, as in
    // "2019:07-24".
    const auto year = digits(text, at, 4);
    if (!year || !separator(text, at, date_separators)) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || !separator(text, at, date_separators)) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day || !separator(text, at, middle)) return std::nullopt;
    const auto hour = digits(text, at, 2);
    if (!hour || !separator(text, at, time_separators)) return std::nullopt;
    const auto minute = digits(text, at, 2);
    if (!minute || !separator(text, at, time_separators)) return std::nullopt;
    const auto second = digits(text, at, 2);
    if (!second) return std::nullopt;
    return civil_seconds(*year, *month, *day, *hour, *minute, *second);
}

// An offset "+HH:MM", "-HH:MM" or "+HHMM" from `at` to the end of the text.
std::optional<int> offset_at(std::string_view text, std::size_t at) {
    // A sign is required: "+0530" gives 330 and "-03:30" gives -210. The position is a copy, so
    // the caller's own does not move.
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto hours = digits(text, at, 2);
    if (!hours) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    const auto minutes = digits(text, at, 2);
    // The offset has to be the last thing in the text; even a trailing blank makes it unreadable,
    // which is why the EXIF reader strips its text first.
    if (!minutes || *minutes > 59 || at != text.size()) return std::nullopt;
    const int total = *hours * 60 + *minutes;
    if (total > kLargestOffsetMinutes) return std::nullopt;
    return sign * total;
}

// An EXIF time, "YYYY:MM:DD HH:MM:SS" (some writers put "-" in the date or
// pad the text with blanks or NULs after it).
std::optional<Seconds> exif_time(std::string_view text) {
    std::size_t at = 0;
    const auto wall = date_and_time(text, at, ":-", " T", ":");
    if (!wall) return std::nullopt;
    // Only padding may follow. A fraction or a zone behind the seconds makes the whole time
    // unreadable instead of being dropped unnoticed.
    for (; at < text.size(); ++at) {
        if (text[at] != ' ' && text[at] != '\0') return std::nullopt;
    }
    return wall;
}

// An ISO 8601 time as containers write it: "2019-07-24T08:25:57.000000Z",
// "2019-07-24T11:25:40+0300"; a fraction of a second is left out.
std::optional<Clock> iso_time(std::string_view text) {
    std::size_t at = 0;
    const auto wall = date_and_time(text, at, "-", "T ", ":");
    if (!wall) return std::nullopt;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A point must have at least one digit after it.
        if (at == start) return std::nullopt;
    }
    Clock clock{*wall, std::nullopt};
    // Text that ends here names no zone. The offset stays empty and each caller decides what that
    // means for its source.
    if (at == text.size()) return clock;
    if (text.substr(at) == "Z") {
        clock.offset = 0;
        return clock;
    }
    clock.offset = offset_at(text, at);
    // A tail that is neither "Z" nor a valid offset rejects the whole time, so a damaged zone is
    // not passed off as an unknown one.
    if (!clock.offset) return std::nullopt;
    return clock;
}

// The pointer refers to the string inside the map, so it is good only while the map lives
// unchanged. A value of another type counts as missing.
const std::string* text_member(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// ---- The GPS date and time stamp ------------------------------------------

// The GPS directory is stored as an object (keys are tag numbers in decimal,
// or names) when all its values have a JSON form, and as "Name: value" pairs
// joined by "; " otherwise.
std::optional<std::string> gps_member(const Json& gps, const char* name, const char* number) {
    if (gps.is_object()) {
        // The name is tried before the number. A value that is neither text nor a list is passed
        // over and the other key still gets its chance.
        for (const char* key : {name, number}) {
            const auto found = gps.find(key);
            if (found == gps.end()) continue;
            if (found->is_string()) return found->get<std::string>();
            if (found->is_array()) {
                std::string joined;
                for (const Json& part : *found) {
                    // One part that is not a number ends the search with nothing, without trying
                    // the other key.
                    if (!part.is_number()) return std::nullopt;
                    if (!joined.empty()) joined += ", ";
                    // [14, 45, 20.91] becomes "14, 45, 20.91", the form gps_time_of_day reads, so
                    // whole numbers and fractions can share a list.
                    joined += part.is_number_integer() ? format_whole_number(part.get<std::int64_t>())
                                                       : format_shortest_real(part.get<double>());
                }
                return joined;
            }
        }
        return std::nullopt;
    }
    if (!gps.is_string()) return std::nullopt;
    const std::string_view text = gps.get_ref<const std::string&>();
    const std::string label = std::string(name) + ": ";
    std::size_t at = 0;
    while (at <= text.size()) {
        // For the last pair no "; " is found and the end falls back to the text's length; the next
        // start then lies past the end and stops the loop.
        const std::size_t end = std::min(text.find("; ", at), text.size());
        const std::string_view pair = text.substr(at, end - at);
        // The comparison starts at the beginning of a pair and includes the colon, so a longer
        // name with the same beginning does not match.
        if (pair.substr(0, label.size()) == label) return std::string(pair.substr(label.size()));
        at = end + 2;
    }
    return std::nullopt;
}

// "14, 45, 20.91": hours, minutes and seconds of the day, in UTC.
std::optional<Seconds> gps_time_of_day(std::string_view text) {
    double parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        while (at < text.size() && text[at] == ' ') ++at;
        // Without a further comma the length wraps to a huge number, which substr cuts to the rest
        // of the text. The copy is needed because strtod reads up to a NUL, which a view does not
        // promise.
        const std::string number(text.substr(at, text.find(',', at) - at));
        char* end = nullptr;
        parts[i] = std::strtod(number.c_str(), &end);
        // strtod also accepts "nan" and "inf", so finiteness is tested separately. An end pointer
        // still at the start means no number was found.
        if (number.empty() || end == number.c_str() || !std::isfinite(parts[i]) || parts[i] < 0) return std::nullopt;
        at = text.find(',', at);
        if (i < 2) {
            if (at == std::string_view::npos) return std::nullopt;
            ++at;
        }
    }
    // After the third part no comma may be left, so a list of four values is refused.
    if (at != std::string_view::npos) return std::nullopt;
    // Seconds may run up to 60.99 to admit a leap second, which then counts into the next minute.
    // "14, 45, 20.91" gives 50400 + 2700 + 20 = 53120.
    if (parts[0] >= 24 || parts[1] >= 60 || parts[2] >= 61) return std::nullopt;
    return static_cast<Seconds>(parts[0]) * 3600 + static_cast<Seconds>(parts[1]) * 60 +
           static_cast<Seconds>(std::floor(parts[2]));
}

// The midnight that begins the day, to which the time of day is added. Nothing may follow the
// date, so callers strip blanks first.
std::optional<Seconds> gps_day(std::string_view text) {
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !separator(text, at, ":-")) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || !separator(text, at, ":-")) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day || at != text.size()) return std::nullopt;
    return civil_seconds(*year, *month, *day, 0, 0, 0);
}

// ---- The panel ---------------------------------------------------------------

struct Entry {
    // The findings cut the first five characters, "EXIF ", from the source of EXIF entries, so
    // that prefix must keep its length.
    std::string source;
    std::string meaning;
    std::string value;
    std::string zone;
    std::optional<Clock> clock;  // none when the value could not be read
};

Json entry_json(const Entry& entry) {
    // Stays null both when the value could not be read and when its zone is unknown; the zone text
    // and the raw value are given either way.
    Json utc = nullptr;
    if (entry.clock) {
        if (const auto moment = entry.clock->utc()) utc = format_utc_time(std::chrono::sys_seconds(std::chrono::seconds(*moment)));
    }
    return Json{{"source", entry.source}, {"meaning", entry.meaning}, {"value", entry.value},
                {"zone", entry.zone}, {"utc", std::move(utc)}};
}

struct ExifTime {
    const char* key;
    const char* offset_key;
    const char* meaning;
};

// times_panel picks these by position: the first is the preferred capture time, the second its
// substitute and the third the time of last change. A new order would change what the findings
// compare.
constexpr ExifTime kExifTimes[] = {
    {"DateTimeOriginal", "OffsetTimeOriginal", "When the picture was taken"},
    {"DateTimeDigitized", "OffsetTimeDigitized", "When the picture was stored as a digital file"},
    {"DateTime", "OffsetTime", "When the file was last changed, by the camera or by software"},
};

// Blank text counts as no entry. Text that is present but unreadable, such as "0000:00:00
// 00:00:00" with its year 0, is listed as it stands, without a clock.
std::optional<Entry> exif_entry(const Json& metadata, const ExifTime& time) {
    const std::string* value = text_member(metadata, time.key);
    if (value == nullptr || strip_white_space(*value).empty()) return std::nullopt;
    Entry entry{std::string("EXIF ") + time.key, time.meaning, *value, "local time of the camera, zone unknown",
                std::nullopt};
    if (const auto wall = exif_time(*value)) {
        entry.clock = Clock{*wall, std::nullopt};
        const std::string* offset_text = text_member(metadata, time.offset_key);
        // A missing or unreadable offset costs only the zone: the wall clock stays usable and the
        // entry keeps saying that the zone is unknown.
        const auto offset = offset_text ? offset_at(strip_white_space(*offset_text), 0) : std::nullopt;
        if (offset) {
            entry.clock->offset = offset;
            entry.zone = format_utc_offset(*offset) + " (" + time.offset_key + ")";
        }
    }
    return entry;
}

std::optional<Entry> gps_entry(const Json& metadata) {
    const auto found = metadata.is_object() ? metadata.find("GPSInfo") : Json::const_iterator();
    // The type is tested again first, so the default iterator of a non-object is never compared.
    if (!metadata.is_object() || found == metadata.end()) return std::nullopt;
    const auto date = gps_member(*found, "GPSDateStamp", "29");
    const auto time = gps_member(*found, "GPSTimeStamp", "7");
    // One half is enough to list the entry, but the clock below needs both a readable day and a
    // readable time.
    if (!date && !time) return std::nullopt;
    // The time of day reads as a clock: "14, 45, 20.91" becomes "14:45:20.91".
    std::string clock_text = time ? *time : std::string();
    for (std::size_t at = clock_text.find(", "); at != std::string::npos; at = clock_text.find(", ", at))
        clock_text.replace(at, 2, ":");
    Entry entry{"GPS date and time stamp", "When the GPS receiver fixed the position",
                (date ? *date : std::string()) + (date && time ? " " : "") + clock_text, "UTC", std::nullopt};
    const auto day = date ? gps_day(strip_white_space(*date)) : std::nullopt;
    const auto of_day = time ? gps_time_of_day(*time) : std::nullopt;
    if (day && of_day) entry.clock = Clock{*day + *of_day, 0};
    return entry;
}

// The zone text is fixed, but an offset written in the value is kept and used for the UTC time.
// Only a value without one is taken as UTC.
std::optional<Entry> container_entry(const Json& metadata) {
    const std::string* value = text_member(metadata, "creation_date");
    if (value == nullptr || value->empty()) return std::nullopt;
    Entry entry{"Container creation_time", "When the video was created, as its container records it", *value, "UTC",
                iso_time(*value)};
    // The container's creation time is defined in UTC.
    if (entry.clock && !entry.clock->offset) entry.clock->offset = 0;
    return entry;
}

std::optional<Entry> quicktime_entry(const Json& metadata) {
    const std::string* value = text_member(metadata, "com.apple.quicktime.creationdate");
    if (value == nullptr || value->empty()) return std::nullopt;
    Entry entry{"QuickTime creationdate", "When the recording began, on the phone's clock", *value,
                "local time of the phone, zone unknown", iso_time(*value)};
    // Without an offset the entry keeps the text for an unknown zone and gets no UTC time, unlike
    // the container's time.
    if (entry.clock && entry.clock->offset)
        entry.zone = "local time of the phone, " + format_utc_offset(*entry.clock->offset);
    return entry;
}

// Gives back two results: the entry for the list and, through name_time, the parsed form.
// name_finding needs the latter because an entry does not say whether only a date was found.
std::optional<Entry> name_entry(std::string_view file_name, std::optional<NameTime>& name_time) {
    name_time = time_in_file_name(file_name);
    if (!name_time) return std::nullopt;
    const auto when = std::chrono::sys_seconds(std::chrono::seconds(name_time->wall));
    std::string value = format_utc_time(when);
    value.pop_back();  // the wall-clock fields, without a zone
    // Keeps the date and drops the midnight that stands in for a time the name does not have.
    if (name_time->date_only) value = value.substr(0, 10);
    Entry entry{"File name", "The time written in the file's name", value,
                name_time->utc ? "UTC (the naming of these phones)" : "zone unknown (usually the device's local time)",
                Clock{name_time->wall, name_time->utc ? std::optional<int>(0) : std::nullopt}};
    // Removing the clock keeps that midnight out of the UTC column. name_finding compares days
    // from name_time instead.
    if (name_time->date_only) entry.clock.reset();
    return entry;
}

std::optional<Entry> added_entry(std::string_view added_at) {
    if (added_at.empty()) return std::nullopt;
    Entry entry{"Added to the case", "When this file was added to the case", std::string(added_at),
                "local time of this computer", std::nullopt};
    // Only the wall clock is used; an offset written in the text is ignored in favour of this
    // computer's zone.
    if (const auto clock = iso_time(added_at)) {
        const auto wall = clock->wall;
        // The offset of this computer's zone at that moment.
        std::time_t as_utc = static_cast<std::time_t>(wall);
        std::tm fields{};
        // Splits the wall clock back into its fields without shifting it, so that mktime can read
        // the same fields as local time.
        gmtime_r(&as_utc, &fields);
        // Lets mktime work out whether summer time was in force on that date; 0 would claim
        // standard time all year.
        fields.tm_isdst = -1;
        const std::time_t moment = std::mktime(&fields);
        // On a computer two hours east of UTC, a wall clock of 12:00 is the moment 10:00 UTC, and
        // the difference of 7200 seconds gives offset 120. If mktime fails, the entry has no
        // clock.
        if (moment != static_cast<std::time_t>(-1)) entry.clock = Clock{wall, static_cast<int>((wall - moment) / 60)};
    }
    return entry;
}

// ---- Findings --------------------------------------------------------------

Json finding(const char* kind, std::string text) { return Json{{"kind", kind}, {"text", std::move(text)}}; }

// Both entries must have a clock and the GPS one a known offset, as all three are dereferenced
// unchecked. With a camera offset the two moments are compared directly; without one, the question
// is whether some time zone could explain the gap.
void camera_clock_finding(const Entry& capture, const Entry& gps, Json& findings) {
    const Clock& camera = *capture.clock;
    const Seconds gps_utc = *gps.clock->utc();
    if (const auto camera_utc = camera.utc()) {
        const Seconds gap = *camera_utc - gps_utc;
        if (std::llabs(gap) <= kClockTolerance) return;
        findings.push_back(finding(
            "camera_clock", "The camera's time (" + capture.source.substr(5) + " with its offset, " +
                                format_utc_time(std::chrono::sys_seconds(std::chrono::seconds(*camera_utc))) +
                                ") and the GPS time (" + format_utc_time(std::chrono::sys_seconds(std::chrono::seconds(gps_utc))) +
                                ") differ by " + format_time_span(gap) +
                                ": the camera clock was wrong, or a time was changed."));
        return;
    }
    const Seconds gap = camera.wall - gps_utc;
    // A camera at 16:45:50 against GPS 14:45:20 has a gap of 7230, nearest 7200; the 30 seconds
    // left are within tolerance and the gap passes as a zone. A gap of 7500 also rounds to 7200
    // but leaves 300, which is reported.
    const Seconds nearest = static_cast<Seconds>(std::llround(static_cast<double>(gap) / kQuarterHour)) * kQuarterHour;
    const bool whole_quarters = std::llabs(gap - nearest) <= kClockTolerance;
    // A whole number of quarters is not enough: fifteen hours divides evenly but exceeds fourteen,
    // so it is reported with its own wording.
    if (whole_quarters && std::llabs(nearest) <= kLargestOffsetMinutes * 60) return;
    findings.push_back(finding(
        "camera_clock", "The camera's local time (" + capture.source.substr(5) + " " + capture.value +
                            ") and the GPS time in UTC (" + gps.value + ") differ by " + format_time_span(gap) +
                            (whole_quarters ? ", more than any time zone is from UTC"
                                            : ", which is not a whole number of quarter hours as a time zone would be") +
                            ": the camera clock was wrong, or a time was changed."));
}

// Two clocks compared in UTC when both zones are known, else by their wall
// clocks.
Seconds gap_between(const Clock& later, const Clock& earlier) {
    if (later.utc() && earlier.utc()) return *later.utc() - *earlier.utc();
    // Also used when just one zone is known. Converting only that side would add its offset to the
    // gap as if it were a real difference.
    return later.wall - earlier.wall;
}

void modified_finding(const Entry& modified, const Entry& taken, Json& findings) {
    const Seconds gap = gap_between(*modified.clock, *taken.clock);
    // There is no tolerance here: one second earlier is reported, while equal times, as in an
    // unedited picture, are not. Both clocks must exist.
    if (gap >= 0) return;
    findings.push_back(finding("modified_before_capture",
                               "The file was last changed (" + modified.source.substr(5) + " " + modified.value + ") " +
                                   format_time_span(gap) + " before it was taken (" + taken.source.substr(5) + " " +
                                   taken.value + "): a file cannot change before it exists, so a clock or a time "
                                   "was altered."));
}

void name_finding(const Entry& name, const NameTime& name_time, const Entry& capture, Json& findings) {
    const Clock& captured = *capture.clock;
    Seconds gap = 0;
    bool far = false;
    if (name_time.date_only) {
        const Seconds name_day = name_time.wall / kDay;
        // Rounds down rather than towards zero, so a capture one hour before 1970 (-3600) falls on
        // day -1 and not on day 0. The name's day needs no such care, as its year is at least
        // 1990.
        const Seconds capture_day = static_cast<Seconds>(std::floor(static_cast<double>(captured.wall) / kDay));
        gap = (name_day - capture_day) * kDay;
        // Neighbouring days pass, since a zone can move a moment across midnight. A name dated 24
        // July against a capture on 26 July gives -2 days and is reported as before it.
        far = std::llabs(name_day - capture_day) > 1;
    } else {
        const Clock named{name_time.wall, name_time.utc ? std::optional<int>(0) : std::nullopt};
        // The name is the first argument, so a positive gap means its time lies after the capture;
        // the wording below depends on that sign.
        gap = gap_between(named, captured);
        far = std::llabs(gap) > kWidestZoneGap;
    }
    if (!far) return;
    findings.push_back(finding("file_name_far",
                               "The time in the file name (" + name.value + ") is " + format_time_span(gap) +
                                   (gap > 0 ? " after" : " before") + " the capture time (" + capture.source + " " +
                                   capture.value + "), more than any time zone explains: the file was renamed, "
                                   "saved again or passed on later, or a clock was wrong."));
}

// Points into the optional it is given, so the result must not outlive it. Null covers both a
// missing entry and one whose value could not be read.
const Entry* usable(const std::optional<Entry>& entry) {
    return entry && entry->clock ? &*entry : nullptr;
}

}  // namespace

std::optional<NameTime> time_in_file_name(std::string_view file_name) {
    struct Pattern {
        // Compiled once, on the first call, because the array that holds them is static.
        std::regex expression;
        bool date_only;
        bool utc;
    };
    // Groups: year, month, day, and for full times hour, minute, second.
    static const Pattern kPatterns[] = {
        {std::regex(R"((?:^|[^0-9A-Za-z])PXL_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})\d{0,3}(?:[^0-9]|$))"), false, true},
        {std::regex(R"((?:^|[^0-9A-Za-z])(?:IMG|VID|AUD|PTT|STK)-(\d{4})(\d{2})(\d{2})-WA\d+)"), true, false},
        {std::regex(R"((?:^|[^0-9])(\d{4})-(\d{2})-(\d{2})(?:[-_ ]| at )(\d{2})[-.](\d{2})[-.](\d{2})(?:[^0-9]|$))"),
         false, false},
        {std::regex(R"((?:^|[^0-9])(\d{4})(\d{2})(\d{2})[_-](\d{2})(\d{2})(\d{2})(?:[^0-9]|$))"), false, false},
    };
    const std::string name(file_name);
    // The order decides: "PXL_20210304_101112.jpg" also fits the last pattern, which would lose
    // the knowledge that its time is in UTC.
    for (const Pattern& pattern : kPatterns) {
        std::smatch match;
        if (!std::regex_search(name, match, pattern.expression)) continue;
        // Groups that a pattern lacks count as 0, so a date without a time becomes midnight. No
        // group is longer than four digits, so stoi cannot overflow.
        const auto number = [&](std::size_t group) { return group < match.size() && match[group].matched ? std::stoi(match[group].str()) : 0; };
        const auto wall = civil_seconds(number(1), number(2), number(3), number(4), number(5), number(6));
        // Digits that form no real date, or a year outside 1990 to 2100, are taken for some other
        // number, and the next pattern is tried.
        if (!wall || number(1) < 1990 || number(1) > 2100) continue;
        return NameTime{*wall, pattern.date_only, pattern.utc};
    }
    return std::nullopt;
}

Json times_panel(const Json& metadata, std::string_view file_name, std::string_view added_at) {
    std::vector<std::optional<Entry>> exif;
    // All three are pushed, absent ones as empty optionals, so the indexes used below are valid.
    // The vector must not grow afterwards, since pointers to its elements are kept.
    for (const ExifTime& time : kExifTimes) exif.push_back(exif_entry(metadata, time));
    const std::optional<Entry> gps = gps_entry(metadata);
    const std::optional<Entry> container = container_entry(metadata);
    const std::optional<Entry> quicktime = quicktime_entry(metadata);
    std::optional<NameTime> name_time;
    // Fills name_time as well, so it has to run before the file name is compared.
    const std::optional<Entry> name = name_entry(file_name, name_time);
    const std::optional<Entry> added = added_entry(added_at);

    Json times = Json::array();
    const std::optional<Entry>* const order[] = {&exif[0], &exif[1], &exif[2], &gps, &container, &quicktime, &name, &added};
    // The list keeps this fixed order of sources and is not sorted by time.
    for (const std::optional<Entry>* entry : order) {
        if (*entry) times.push_back(entry_json(**entry));
    }

    // The capture time: the camera's, else the video's own records.
    const Entry* capture = usable(exif[0]);
    // The digitizing time stands in when the original is missing or unreadable. The check of the
    // last change does not use it and needs the original.
    if (capture == nullptr) capture = usable(exif[1]);
    // The QuickTime date is preferred to the container's when both can be read.
    const Entry* video_capture = usable(quicktime) ? usable(quicktime) : usable(container);

    Json findings = Json::array();
    if (capture && usable(gps) && gps->clock->utc()) camera_clock_finding(*capture, *gps, findings);
    if (usable(exif[2]) && usable(exif[0])) modified_finding(*exif[2], *exif[0], findings);
    // A video's own time is used only if no camera time could be read, and only against the file
    // name; GPS is compared with camera times alone.
    const Entry* named_against = capture ? capture : video_capture;
    // Tests the entry and not its clock, because a name with only a date has none. name_time is
    // set whenever the entry is.
    if (name && named_against) name_finding(*name, *name_time, *named_against, findings);
    return Json{{"times", std::move(times)}, {"findings", std::move(findings)}};
}

std::optional<Json> evidence_times(const std::filesystem::path& db_path, std::int64_t evidence_id) {
    const Json row = get_db(db_path, Access::read, [&](Db& db) {
        return query_row(db, "SELECT file_name, metadata_json, added_at FROM evidence WHERE id = ?", evidence_id);
    });
    // No evidence has this id. This differs from evidence without any times, which gets a panel
    // with empty lists.
    if (row.is_null()) return std::nullopt;
    const Json& stored = row["metadata_json"];
    // The last argument turns off exceptions: broken JSON gives a discarded value, replaced below
    // by an empty object, so the file name and the time of adding are still shown.
    const Json metadata = stored.is_string() ? Json::parse(stored.get<std::string>(), nullptr, false) : Json::object();
    // A database null becomes empty text, for which the readers give no entry.
    const auto text = [](const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); };
    Json panel = times_panel(metadata.is_discarded() ? Json::object() : metadata, text(row["file_name"]),
                             text(row["added_at"]));
    Json reply{{"evidence_id", evidence_id}};
    // Puts times and findings beside evidence_id at the top level of the reply.
    reply.update(panel);
    return reply;
}

}  // namespace quill
