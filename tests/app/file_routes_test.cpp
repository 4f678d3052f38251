// The page, the icon and the stored-file routes, with their containment rule.
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace quill {
namespace {

using testing::TestApp;
using testing::read_file;
using testing::write_file;

// The page is looked up on each request: the app starts without it and answers with the fallback,
// then sends the file written while it is running.
TEST(FileRoutes, PageIsSentWhenPresentAndFallbackOtherwise) {
    TestApp app;
    auto client = app.client();
    auto missing = client.Get("/");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "<h1>Quillhaven</h1><p>UI not found</p>");
    // A missing page must not affect the rest of the service.
    EXPECT_EQ(client.Get("/api/info")->status, 200);

    write_file(app.base() / "quillhaven_ui.html", "<!doctype html><p>page</p>");
    auto page = client.Get("/");
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!doctype html><p>page</p>");
    EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    // Without this header the browser shows the page instead of saving it.
    EXPECT_FALSE(page->has_header("Content-Disposition"));
}

TEST(FileRoutes, BothIconRoutesSendTheIcon) {
    TestApp app;
    auto client = app.client();
    EXPECT_EQ(client.Get("/favicon.ico")->status, 404);
    // The length is given because the bytes contain zeros: built from the literal alone, the
    // string would end at the first one and be empty. Four header bytes and "icon" make 8.
    write_file(app.base() / "quillhaven_icon.ico", std::string("\0\0\1\0icon", 8));
    for (const char* path : {"/favicon.ico", "/icon.ico"}) {
        auto result = client.Get(path);
        EXPECT_EQ(result->status, 200) << path;
        EXPECT_EQ(result->body, std::string("\0\0\1\0icon", 8)) << path;
        EXPECT_EQ(result->get_header_value("Content-Type"), "image/x-icon") << path;
    }
}

TEST(FileRoutes, StoredFilesStayInsideTheirFolder) {
    TestApp app;
    const auto& settings = app.settings();
    write_file(settings.thumb_dir / "7.jpg", "thumb");
    write_file(settings.frames_dir / "7" / "frame_0001.jpg", "frame");
    write_file(settings.upload_dir / "20260101_000000_my photo.jpg", "upload");
    write_file(settings.preview_dir / "7.mp4", "preview");
    write_file(settings.export_dir / "report.csv", "a,b");
    write_file(app.base() / "secret.txt", "secret");
    // Both links sit inside the upload folder but lead out of it, one through a directory and one
    // straight to the file. Their target exists, so a 404 for them means refusal and not absence.
    std::filesystem::create_directory_symlink(app.base(), settings.upload_dir / "escape");
    std::filesystem::create_symlink(app.base() / "secret.txt", settings.upload_dir / "link.txt");

    struct Case {
        const char* path;
        int status;
        const char* body;
        const char* type;
    };
    // A null body or type is not compared. The refused paths climb out with plain dots, with
    // percent-encoded dots and slashes, with an absolute path after the prefix, and through the
    // links; a directory is refused as well, with or without a final slash. A "." segment stays
    // inside the folder, so that path is still served.
    const Case cases[] = {
        {"/thumbnails/7.jpg", 200, "thumb", "image/jpeg"},
        {"/thumbnails/8.jpg", 404, nullptr, nullptr},
        {"/frames/7/frame_0001.jpg", 200, "frame", "image/jpeg"},
        {"/uploads/20260101_000000_my%20photo.jpg", 200, "upload", "image/jpeg"},
        {"/previews/7.mp4", 200, "preview", "video/mp4"},
        {"/exports/report.csv", 200, "a,b", "text/csv; charset=utf-8"},
        {"/uploads/../secret.txt", 404, nullptr, nullptr},
        {"/uploads/%2e%2e/secret.txt", 404, nullptr, nullptr},
        {"/uploads/%2E%2E%2Fsecret.txt", 404, nullptr, nullptr},
        {"/frames/7/../../secret.txt", 404, nullptr, nullptr},
        {"/uploads//etc/passwd", 404, nullptr, nullptr},
        {"/uploads/%2Fetc%2Fpasswd", 404, nullptr, nullptr},
        {"/frames/7", 404, nullptr, nullptr},
        {"/frames/7/", 404, nullptr, nullptr},
        {"/uploads/escape/secret.txt", 404, nullptr, nullptr},
        {"/uploads/link.txt", 404, nullptr, nullptr},
        {"/frames/7/./frame_0001.jpg", 200, "frame", "image/jpeg"},
    };
    auto client = app.client();
    for (const Case& c : cases) {
        auto result = client.Get(c.path);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path;
        if (c.body) EXPECT_EQ(result->body, c.body) << c.path;
        if (c.type) EXPECT_EQ(result->get_header_value("Content-Type"), c.type) << c.path;
        if (c.status == 200) EXPECT_FALSE(result->has_header("Content-Disposition")) << c.path;
    }
}

TEST(FileRoutes, ByteRangesLetTheBrowserSeek) {
    TestApp app;
    write_file(app.settings().preview_dir / "1.mp4", "0123456789");
    auto client = app.client();
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    };
    // The file has 10 bytes, at positions 0 to 9, and both ends of a range are included, so 2-4
    // gives three bytes. "-3" means the last three, from 10 - 3 = 7, and an end of 100 is cut to
    // 9. A start of 10 is just past the end and gives 416 with the size alone. A request for two
    // ranges gets the whole file with status 200.
    const Case cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-20", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
    };
    for (const Case& c : cases) {
        auto result = client.Get("/previews/1.mp4", {{"Range", c.range}});
        ASSERT_TRUE(result) << c.range;
        EXPECT_EQ(result->status, c.status) << c.range;
        EXPECT_EQ(result->body, c.body) << c.range;
        // A missing header reads as an empty string, which is what the two-range case expects.
        EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range) << c.range;
    }
    // Sent on an ordinary request too, so a player learns that it may ask for ranges before it
    // tries one.
    EXPECT_EQ(client.Get("/previews/1.mp4")->get_header_value("Accept-Ranges"), "bytes");
}

}  // namespace
}  // namespace quill
