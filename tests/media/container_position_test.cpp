/*
 * Checks how a position is picked out of container metadata, where several keys may hold ISO 6709
 * text and some values may be unusable.
 */
#include "media/container_position.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(ContainerPosition, PrefersTheQuickTimeKeyAndSkipsTextThatIsNoPosition) {
    const Json metadata = {
        {"location", "+40.6892-074.0445+10.000/"},
        {"com.apple.quicktime.location.ISO6709", "+51.5334-000.1255+026.756/"},
    };
    const auto found = container_position(metadata);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->tag, "com.apple.quicktime.location.ISO6709");
    EXPECT_EQ(found->text, "+51.5334-000.1255+026.756/");
    EXPECT_NEAR(found->position.latitude, 51.5334, 1e-9);

    // Text that does not parse under the preferred key does not end the search; the
    // language-suffixed key is tried next and is reported as the tag.
    const Json damaged = {{"com.apple.quicktime.location.ISO6709", "somewhere"}, {"location-eng", "+51.5-0.25/"}};
    const auto fallback = container_position(damaged);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->tag, "location-eng");
    EXPECT_NEAR(fallback->position.longitude, -0.25, 1e-9);
}

TEST(ContainerPosition, GivesNothingWithoutOne) {
    // A number under a known key is passed over, and metadata that is an array or null gives
    // nothing.
    EXPECT_FALSE(container_position(Json{{"location", 12}}).has_value());
    EXPECT_FALSE(container_position(Json{{"Make", "Apple"}}).has_value());
    EXPECT_FALSE(container_position(Json::array()).has_value());
    EXPECT_FALSE(container_position(Json()).has_value());
}

}  // namespace
}  // namespace quill
