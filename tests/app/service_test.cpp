// The service's route conventions, exercised in-process over HTTP.
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace quill {
namespace {

using testing::TestApp;

// The flags are mixed rather than all alike, so that a reply which confuses two neighbouring ones
// is mostly found out. The reply is compared whole, so a member added to it fails the test too.
TEST(Service, InfoReportsIdentityAndFlags) {
    Capabilities flags{};
    flags.has_imaging = false;
    flags.has_perceptual_hash = true;
    flags.has_opencv = false;
    flags.has_container_meta = true;
    flags.has_pdf = false;
    flags.has_numeric = true;
    flags.has_wav_reader = false;
    flags.has_ffmpeg = false;
    TestApp app(flags);
    auto client = app.client();
    auto result = client.Get("/api/info");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(TestApp::json_of(result),
              Json::parse(R"({"version":"3.1.0","name":"Quillhaven","imaging":false,"perceptual_hash":true,
                "opencv":false,"container_metadata":true,"pdf":false,"numeric":true,"wav_reader":false,
                "ffmpeg":false})"));
}

// A path in the table asked with the wrong method gives 405, an unknown path 404. The database
// file and the bare upload folder are asked for as well and must look like any unknown path.
TEST(Service, PathsAndMethodsOutsideTheTableAreJsonErrors) {
    TestApp app;
    auto client = app.client();
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/api/analyze", 405}, {"POST", "/api/info", 405},     {"DELETE", "/api/info", 405},
        {"GET", "/api/nothing", 404}, {"GET", "/static/app.js", 404}, {"GET", "/quillhaven.db", 404},
        {"GET", "/uploads/", 404},
    };
    for (const Case& c : cases) {
        // Built by hand so that the method can come from the table.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        auto result = client.send(request);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(TestApp::json_of(result).contains("error")) << c.path;
    }
    // A 405 also has to name the method that the route does accept.
    auto not_allowed = client.Post("/api/info", "{}", "application/json");
    EXPECT_EQ(not_allowed->get_header_value("Allow"), "GET");
}

// A multipart body is sent to routes that do not read forms. The upload must not change which
// error the route gives, and the service must go on answering afterwards.
TEST(Service, AFormSentWhereNoFormIsReadGetsTheRoutesOwnAnswer) {
    TestApp app;
    auto client = app.client();
    const httplib::MultipartFormDataItems form = {testing::text_part("name", "Marta")};
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/api/nothing", 404},   // no such route: the body is drained
        {"/api/info", 405},      // a route without a body
        {"/api/suspects", 400},  // a JSON route: a form is not a JSON object
    };
    for (const Case& c : cases) {
        auto result = client.Post(c.path, form);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path;
        EXPECT_TRUE(TestApp::json_of(result).contains("error")) << c.path;
    }
    EXPECT_EQ(client.Get("/api/info")->status, 200);
}

TEST(Service, RepliesAreSentUncompressed) {
    TestApp app;
    auto client = app.client();
    // An API reply, the start page and an error reply, each asked for by a client that offers to
    // take compressed bytes.
    for (const char* path : {"/api/info", "/", "/api/nothing"}) {
        auto result = client.Get(path, httplib::Headers{{"Accept-Encoding", "br, gzip, deflate"}});
        ASSERT_TRUE(result) << path;
        EXPECT_FALSE(result->has_header("Content-Encoding")) << path;
    }
    auto info = client.Get("/api/info", httplib::Headers{{"Accept-Encoding", "br, gzip"}});
    EXPECT_EQ(TestApp::json_of(info)["name"], "Quillhaven");
}

TEST(Service, OneConnectionCarriesRequestAfterRequest) {
    TestApp app;
    auto client = app.client();
    client.set_keep_alive(true);
    // The status alone would not show a closed connection, because the client quietly opens
    // another. The server announces the last reply on a connection with "Connection: close", so
    // that header must be missing from all twelve.
    for (int i = 0; i < 12; ++i) {
        auto result = client.Get("/api/info");
        ASSERT_TRUE(result) << i;
        EXPECT_EQ(result->status, 200) << i;
        EXPECT_NE(result->get_header_value("Connection"), "close") << "request " << i + 1;
    }
}

TEST(Service, HeadAnswersLikeGetWithoutBody) {
    TestApp app;
    auto client = app.client();
    auto result = client.Head("/api/info");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->body.empty());
}

TEST(Service, RefusesForeignHostsAndCrossSiteChanges) {
    TestApp app;
    const std::string port = std::to_string(app.port());
    struct Case {
        const char* method;
        std::string host;
        std::string origin;
        int status;
    };
    // /api/info takes only GET, so the 405 in the last two rows shows that the request passed the
    // host and origin checks and got as far as the method check.
    const Case cases[] = {
        {"GET", "127.0.0.1:" + port, "", 200},
        {"GET", "localhost:" + port, "", 200},
        {"GET", "attacker.example:" + port, "", 403},
        {"GET", "127.0.0.1:1", "", 403},
        {"GET", "localhost:" + port, "http://attacker.example", 200},
        {"POST", "127.0.0.1:" + port, "http://attacker.example", 403},
        {"POST", "127.0.0.1:" + port, "null", 403},
        {"POST", "127.0.0.1:" + port, "http://127.0.0.1:" + port, 405},
        {"POST", "127.0.0.1:" + port, "http://localhost:" + port, 405},
    };
    for (const Case& c : cases) {
        auto client = app.client();
        httplib::Request request;
        request.method = c.method;
        request.path = "/api/info";
        request.set_header("Host", c.host);
        // An empty origin in the table means that the header is left out, not that it is sent
        // empty.
        if (!c.origin.empty()) request.set_header("Origin", c.origin);
        auto result = client.send(request);
        ASSERT_TRUE(result) << c.host;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.host << " " << c.origin;
    }
}

TEST(Service, UncaughtFailureAnswers500WithTheReasonAndKeepsServing) {
    TestApp app;
    auto client = app.client();
    // "abc" is not a number, so reading suspect_id as an id fails inside the route.
    httplib::MultipartFormDataItems form{testing::file_part("file", "a.txt", "abc"),
                                         testing::text_part("suspect_id", "abc")};
    auto failed = client.Post("/api/analyze", form);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    // The reason must name the offending field, not just say that something failed.
    EXPECT_NE(TestApp::json_of(failed)["error"].get<std::string>().find("suspect_id"), std::string::npos);
    EXPECT_EQ(client.Get("/api/info")->status, 200);
}

}  // namespace
}  // namespace quill
