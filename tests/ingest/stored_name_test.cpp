/*
 * Checks what is made of an uploaded file's name: a media type, a sanitised form and the
 * time-stamped name for storage. make_stored_name puts the stamp before the sanitised name and
 * keeps the whole within kMaxNameBytes, and numbered_stored_name adds a number before the
 * extension.
 */
#include "ingest/stored_name.h"

#include <gtest/gtest.h>

#include "ingest/media_type.h"

namespace quill {
namespace {

TEST(MediaType, ClassifiesByTheLastExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Leading dots belong to the name, so .mp4 and ..mp4 have no extension while a..mp4 has one.
    // Letter case is ignored, and a folder's extension does not count.
    const Case cases[] = {
        {"My photo (1).JPG", "image"}, {"clip.MOV", "video"},     {"clip.M2TS", "video"},
        {"a.heic", "image"},           {"b.webm", "video"},       {"notes.txt", "other"},
        {"archive.tar.gz", "other"},   {"dot.", "other"},         {".mp4", "other"},
        {"..mp4", "other"},            {"noextension", "other"},  {"dir.jpg/clip.mp4", "video"},
        {"evil/a.png", "image"},       {"c:\\x\\b.Tiff", "image"}, {"", "other"},
        {"a..mp4", "video"},           {"x.jpeg.txt", "other"},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_file(c.name), c.type) << c.name;
}

TEST(StoredName, SanitisesEveryCharacterOnItsOwn) {
    struct Case {
        std::string client;
        std::string sanitized;
    };
    // One underscore stands for one character, not one byte: the two-byte no-break space gives
    // one, while two invalid bytes give two. Letters and digits outside ASCII stay.
    const Case cases[] = {
        {"My photo (1).JPG", "My photo _1_.JPG"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b:c", "a_b_c"},
        {"tab\there", "tab_here"},
        {"nbsp\xC2\xA0x", "nbsp_x"},
        {"Фото_2024-01.jpg", "Фото_2024-01.jpg"},
        {"写真.png", "写真.png"},
        {"٣٤.jpg", "٣٤.jpg"},
        {"emoji😀.jpg", "emoji_.jpg"},
        {"bad\xFF\xFEname.jpg", "bad__name.jpg"},
        {"<img src=x onerror=alert(1)>.jpg", "_img src_x onerror_alert_1__.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.client), c.sanitized) << c.client;
}

TEST(StoredName, StampsSingleAndBatchUploads) {
    std::tm parts{};
    // Years count from 1900 and months from 0, so 126 and 11 mean December 2026. mktime reads the
    // parts as local time, so the stamp is expected in local time too.
    parts.tm_year = 126;
    parts.tm_mon = 11;
    parts.tm_mday = 16;
    parts.tm_hour = 9;
    parts.tm_min = 5;
    parts.tm_sec = 7;
    parts.tm_isdst = -1;
    // The 123 microseconds show only in the batch form, padded to 000123.
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::microseconds(123);
    EXPECT_EQ(make_stored_name("My photo (1).JPG", when, false), "20261216_090507_My photo _1_.JPG");
    EXPECT_EQ(make_stored_name("a/b.mp4", when, true), "20261216_090507_000123_a_b.mp4");
}

TEST(StoredName, LongNamesAreShortenedKeepingTheExtension) {
    const auto when = std::chrono::system_clock::now();
    const std::string latin(300, 'x');
    std::string cyrillic;
    for (int i = 0; i < 200; ++i) cyrillic += "ж";
    for (const std::string& stem : {latin, cyrillic}) {
        for (bool batch : {false, true}) {
            const std::string name = make_stored_name(stem + ".jpeg", when, batch);
            EXPECT_LE(name.size(), kMaxNameBytes);
            EXPECT_EQ(file_extension(name), ".jpeg");
            // A cut inside a two-byte letter would leave an invalid byte, which sanitising turns
            // into an underscore, so the name would change.
            EXPECT_EQ(sanitize_file_name(name), name) << "cut inside a character";
        }
    }
    // The number must still fit when the name has already been shortened.
    const std::string numbered = numbered_stored_name(make_stored_name(latin + ".jpg", when, false), 12);
    EXPECT_LE(numbered.size(), kMaxNameBytes);
    EXPECT_TRUE(numbered.ends_with("_12.jpg"));
    EXPECT_EQ(numbered_stored_name("20260101_000000_a.jpg", 2), "20260101_000000_a_2.jpg");
    EXPECT_EQ(numbered_stored_name("20260101_000000_noext", 3), "20260101_000000_noext_3");
}

}  // namespace
}  // namespace quill
