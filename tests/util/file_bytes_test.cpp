/*
 * Checks two ways of reading a file against small files in a TempDir. read_leading_bytes gives
 * what there is, up to a count, and an empty string for a missing file, while read_small_file
 * reads all or refuses.
 */
#include "util/file_bytes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_app.h"

namespace quill {
namespace {

TEST(FileBytes, LeadingBytesAreAsManyAsTheFileHas) {
    testing::TempDir folder;
    const auto path = folder.path() / "ten";
    std::ofstream(path, std::ios::binary) << "0123456789";
    EXPECT_EQ(read_leading_bytes(path, 4), "0123");
    EXPECT_EQ(read_leading_bytes(path, 64), "0123456789");
    EXPECT_EQ(read_leading_bytes(folder.path() / "missing", 4), "");
}

TEST(FileBytes, ASmallFileIsReadWholeAndAnyOtherIsRefused) {
    testing::TempDir folder;
    const auto ten = folder.path() / "ten";
    std::ofstream(ten, std::ios::binary) << "0123456789";
    const auto empty = folder.path() / "empty";
    // Opening the stream already creates the file; nothing is written to it.
    std::ofstream(empty, std::ios::binary).flush();
    struct Case {
        std::filesystem::path path;
        std::size_t most;
        bool whole;
        std::string bytes;
    };
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9. An empty
    // file is a success, unlike a missing one.
    const Case cases[] = {
        {ten, 10, true, "0123456789"},
        {ten, 9, false, ""},
        {empty, 10, true, ""},
        {folder.path(), 1 << 20, false, ""},
        {folder.path() / "missing", 10, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes;
        EXPECT_EQ(read_small_file(c.path, c.most, &bytes), c.whole) << c.path << " " << c.most;
        // After a refusal the contents of the buffer are left unchecked.
        if (c.whole) EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.path;
    }
}

}  // namespace
}  // namespace quill
