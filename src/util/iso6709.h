// Positions written as ISO 6709 text, the form a video container carries
// ("+40.6892-074.0445+10.000/"): latitude, longitude, an optional altitude in
// metres, and the closing "/".
#pragma once

#include <optional>
#include <string_view>

namespace quill {

struct Iso6709Position {
    double latitude = 0.0;   // degrees, north positive
    double longitude = 0.0;  // degrees, east positive
    std::optional<double> altitude;  // metres
};

// Reads a position of the text form. Each coordinate carries its sign and is
// written in one of three forms, told apart by the digits before the point:
//   degrees               ±DD.D    ±DDD.D   (phones that leave out the leading
//                                             zeros, "+51.5932-0.2431/", too)
//   degrees and minutes   ±DDMM.M  ±DDDMM.M
//   degrees, minutes and seconds  ±DDMMSS.S  ±DDDMMSS.S
// the fraction being optional. An altitude follows with its own sign, then
// the "/", which may be left out. Anything else gives nothing: a coordinate
// reference system, text around the position, a missing sign, minutes or
// seconds of 60 and above, a latitude beyond 90 or a longitude beyond 180.
std::optional<Iso6709Position> parse_iso6709(std::string_view text);

}  // namespace quill
