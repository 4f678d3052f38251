// How the reports read the values of an evidence item: the fallbacks for
// NULL (empty text, 0), when a flag is set, and the camera and date texts
// that several reports show. Values are row objects' members as stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quill {

// A stored value as text: TEXT as it is, whole numbers in decimal, reals in
// the shortest form that reads back ("1920.0"), NULL and a missing member as
// empty text.
std::string value_text(const Json& item, const char* key);

// As value_text, but NULL and a missing member are the number 0.
std::string number_text(const Json& item, const char* key);

// A stored number; NULL, a missing member and a value that is not a number
// (only an import can store one) count as 0.
double value_number(const Json& item, const char* key);

// A stored duration for the duration texts: none when it counts as 0 or is
// not finite.
std::optional<double> value_duration(const Json& item, const char* key);

// A flag is set when it is neither 0 nor NULL.
bool value_flag(const Json& item, const char* key);

// camera_make, a space and camera_model with white space stripped at both
// ends; empty when nothing is left.
std::string camera_text(const Json& item);

// original_date, or else creation_date, or else empty text.
std::string date_text(const Json& item);

// The decoded stripping indicators as texts; a value that is not an array
// gives none, and an element that is not a text is shown in its JSON form.
std::vector<std::string> indicator_texts(const Json& item);

}  // namespace quill
