#include "util/iso6709.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quill {
namespace {

struct Readable {
    std::string text;
    double latitude;
    double longitude;
    std::optional<double> altitude;
};

TEST(Iso6709, ReadsEveryForm) {
    const Readable cases[] = {
        {"+40.6892-074.0445+10.000/", 40.6892, -74.0445, 10.0},
        {"+32.0929+034.8620+028.516/", 32.0929, 34.8620, 28.516},
        {"+51.5932-0.2431/", 51.5932, -0.2431, std::nullopt},  // a phone without leading zeros
        {"+00.0000+000.0000/", 0.0, 0.0, std::nullopt},
        {"-33.8568+151.2153", -33.8568, 151.2153, std::nullopt},  // without the closing "/"
        {"+4041.352-07402.670/", 40.0 + 41.352 / 60.0, -(74.0 + 2.670 / 60.0), std::nullopt},
        {"+404121.1-0740240.2-12.5/", 40.0 + 41.0 / 60.0 + 21.1 / 3600.0, -(74.0 + 2.0 / 60.0 + 40.2 / 3600.0),
         -12.5},
        {"+404121-0740240/", 40.0 + 41.0 / 60.0 + 21.0 / 3600.0, -(74.0 + 2.0 / 60.0 + 40.0 / 3600.0),
         std::nullopt},
        {"+90-180/", 90.0, -180.0, std::nullopt},
        {"+12+123+8848/", 12.0, 123.0, 8848.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto position = parse_iso6709(c.text);
        ASSERT_TRUE(position.has_value());
        EXPECT_NEAR(position->latitude, c.latitude, 1e-9);
        EXPECT_NEAR(position->longitude, c.longitude, 1e-9);
        EXPECT_EQ(position->altitude.has_value(), c.altitude.has_value());
        if (c.altitude) EXPECT_NEAR(*position->altitude, *c.altitude, 1e-9);
    }
}

TEST(Iso6709, RefusesAnythingElse) {
    const char* cases[] = {
        "",
        "/",
        "40.6892-074.0445/",                    // no sign on the latitude
        "+40.6892 -074.0445/",                  // a space
        "+40.6892-074.0445+10.000CRSWGS_84/",   // a reference system
        "+40.6892-074.0445/x",                  // text after the end
        " +40.6892-074.0445/",                  // text before it
        "+40.6892/",                            // no longitude
        "+406.892-074.0445/",                   // three whole digits of latitude
        "+40.6892-0740.445/",                   // four whole digits of longitude
        "+4060.0-07402.670/",                   // 60 minutes
        "+404160-0740240/",                     // 60 seconds
        "+91.0000+000.0000/",                   // beyond the pole
        "+45.0+180.5/",                         // beyond the date line
        "+40.-074.0445/",                       // a point without digits
        "+40.6892-074.0445+/",                  // a sign without an altitude
        "+40.6892-074.0445//",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_iso6709(text).has_value()) << text;
}

}  // namespace
}  // namespace quill
