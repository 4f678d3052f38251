// The replies that may hold every row (the map, the video positions, the
// timeline, the list without paging, a suspect's items, a hash lookup) are
// written while they are read: their bytes are those of the whole value
// written at once, a failure before the first byte is a 500 as for any route,
// one after it cuts the reply short, and a client that leaves lets the
// database go.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/reply.h"
#include "store/db.h"
#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

constexpr const char* kGpsSql =
    "SELECT id, file_name, gps_lat, gps_lon, gps_alt, camera_make, camera_model, original_date, suspect_id "
    "FROM evidence WHERE has_gps = 1 ORDER BY id";
constexpr const char* kTimelineSql =
    "SELECT id, file_name, media_type, original_date, creation_date, modify_date, camera_make, camera_model, "
    "suspect_id, duration, has_gps, stripping_detected FROM evidence WHERE COALESCE(original_date, '') != '' OR "
    "COALESCE(creation_date, '') != '' OR COALESCE(modify_date, '') != '' ORDER BY CAST(COALESCE(NULLIF("
    "original_date, ''), NULLIF(creation_date, ''), modify_date) AS TEXT), id";
constexpr const char* kNewestSql = "SELECT * FROM evidence ORDER BY added_at DESC, id DESC";

// A suspect linked to a third of the items, and rows with NULLs, reals that have no short form, names in other scripts,
// bytes that are not UTF-8, quotes and control characters; more of them than
// one chunk of a reply holds. `filler` lengthens every camera model.
void plant_awkward_case(const Settings& settings, int rows, std::size_t filler = 60) {
    const std::string names[] = {"plain.jpg", "Zo\xc3\xab \xe5\x86\x99\xe7\x9c\x9f.jpg", "bad\xff\xfe.jpg",
                                 "q\"b\\s\n\t\x01.mov", ""};
    const Json dates[] = {"", nullptr, "2024:01:02 10:00:00", "2023-12-31T23:59:59.000000Z", "not a date \xff",
                          "2024:01:02 10:00:00"};
    get_db(settings.db_path, Access::write, [&](Db& db) {
        execute(db, "INSERT INTO suspects (name, notes, created_at, updated_at) VALUES (?, NULL, '', '')",
                "S \xc3\xa9\xff\"");
        execute(db, "INSERT INTO suspect_identifiers (suspect_id, id_type, id_value) VALUES (1, 'handle', ?)",
                "@\xe5\x86\x99\n");
        SQLite::Statement insert(db,
                                 "INSERT INTO evidence (file_path, file_name, file_size, media_type, duration, has_gps, "
                                 "gps_lat, gps_lon, gps_alt, camera_make, camera_model, original_date, creation_date, "
                                 "modify_date, suspect_id, stripping_detected, phash, added_at) VALUES "
                                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int row = 0; row < rows; ++row) {
            const std::string name = names[row % 5] + std::to_string(row);
            const std::string model = "Model " + std::string(filler, static_cast<char>('a' + row % 26));
            bind_all(insert, "stored_" + std::to_string(row), name,
                     row % 7 == 0 ? Json(9007199254740993LL) : Json(row), row % 2 ? "image" : "video",
                     row % 3 == 0 ? Json(row / 3.0) : Json(nullptr), row % 4 == 3 ? 0 : 1,
                     row % 11 == 5 ? Json(nullptr) : Json(51.0 + row / 7.0), row % 13 == 0 ? Json(-0.0) : Json(-row / 9.0),
                     row % 2 ? Json(nullptr) : Json(1e-7 * row), row % 5 == 1 ? Json(nullptr) : Json("Make \xc3\xa9"),
                     model, dates[row % 6], dates[(row + 2) % 6], dates[(row + 4) % 6],
                     row % 3 == 1 ? Json(1) : Json(nullptr), row % 2,
                     // A blank picture's pHash, shared by many items.
                     row % 4 == 0 ? "0000000000000000" : "",
                     // Some rows share their added_at, as those of one import do.
                     "2026-01-01T00:00:" + std::to_string(row % 40));
            insert.exec();
            insert.reset();
        }
    });
}

struct Body {
    int status = 0;
    std::string text;
    std::string content_type;
};

Body get_body(const TestApp& app, const std::string& path) {
    auto client = app.client();
    auto result = client.Get(path);
    if (!result) return {};
    return {result->status, result->body, result->get_header_value("Content-Type")};
}

std::string list_text(const Json& items, std::int64_t total, std::int64_t page, std::int64_t per_page) {
    return json_text(Json{{"items", items}, {"total", total}, {"page", page}, {"per_page", per_page}});
}

// Each route with the reply its whole value gives, written by json_text as
// reply_json writes it.
struct Expected {
    std::string path;
    std::string text;
};

std::vector<Expected> expected_replies(const Settings& settings) {
    const std::int64_t total = count_of(settings, "SELECT COUNT(*) FROM evidence");
    Json suspect = rows_of(settings, "SELECT * FROM suspects WHERE id = 1")[0];
    suspect["identifiers"] = rows_of(settings, "SELECT * FROM suspect_identifiers WHERE suspect_id = 1 ORDER BY id");
    suspect["evidence"] = rows_of(settings,
                                  "SELECT id, file_name, media_type, added_at, has_gps, stripping_detected, duration "
                                  "FROM evidence WHERE suspect_id = 1 ORDER BY added_at DESC, id DESC");
    return {
        {"/api/suspects/1", json_text(suspect)},
        {"/api/hash_lookup?hash=0000000000000000",
         json_text(rows_of(settings, "SELECT * FROM evidence WHERE phash = '0000000000000000' ORDER BY id"))},
        {"/api/hash_lookup?hash=", "[]"},
        {"/api/gps", json_text(rows_of(settings, kGpsSql))},
        {"/api/timeline", json_text(rows_of(settings, kTimelineSql))},
        {"/api/evidence?per_page=-1", list_text(rows_of(settings, kNewestSql), total, 1, -1)},
        {"/api/evidence?per_page=-1&page=-300",
         list_text(rows_of(settings, std::string(kNewestSql) + " LIMIT -1 OFFSET 301"), total, -300, -1)},
        {"/api/evidence?per_page=7&page=120",
         list_text(rows_of(settings, std::string(kNewestSql) + " LIMIT 7 OFFSET 833"), total, 120, 7)},
        {"/api/evidence?per_page=2000",
         list_text(rows_of(settings, std::string(kNewestSql) + " LIMIT 2000"), total, 1, 2000)},
        {"/api/evidence",
         list_text(rows_of(settings, std::string(kNewestSql) + " LIMIT 50"), total, 1, 50)},
        {"/api/evidence?per_page=-1&q=%E5%86%99",
         list_text(rows_of(settings, "SELECT * FROM evidence WHERE file_name LIKE '%\xe5\x86\x99%' "
                                     "ORDER BY added_at DESC, id DESC"),
                   count_of(settings, "SELECT COUNT(*) FROM evidence WHERE file_name LIKE '%\xe5\x86\x99%'"), 1, -1)},
        {"/api/evidence?per_page=-1&media_type=video",
         list_text(rows_of(settings, "SELECT * FROM evidence WHERE media_type = 'video' ORDER BY added_at DESC, id DESC"),
                   count_of(settings, "SELECT COUNT(*) FROM evidence WHERE media_type = 'video'"), 1, -1)},
    };
}

TEST(StreamedReplies, AreByteForByteTheWholeValueWrittenAtOnce) {
    for (int rows : {0, 1, 1200}) {
        TestApp app;
        plant_awkward_case(app.settings(), rows);
        for (const Expected& expected : expected_replies(app.settings())) {
            const Body body = get_body(app, expected.path);
            EXPECT_EQ(body.status, 200) << expected.path << " of " << rows;
            EXPECT_EQ(body.content_type, "application/json") << expected.path;
            EXPECT_EQ(body.text, expected.text) << expected.path << " of " << rows;
        }
    }
}

TEST(StreamedReplies, ADatabaseThatFailsBeforeTheFirstByteIsA500WithItsSentence) {
    TestApp app;
    plant_awkward_case(app.settings(), 3);
    get_db(app.settings().db_path, Access::write,
           [](Db& db) { execute(db, "ALTER TABLE evidence RENAME TO evidence_elsewhere"); });
    for (const char* path : {"/api/gps", "/api/gps/videos", "/api/timeline", "/api/evidence?per_page=-1",
                             "/api/evidence", "/api/evidence?per_page=-1&q=plain", "/api/suspects/1",
                             "/api/hash_lookup?hash=0000000000000000"}) {
        auto client = app.client();
        auto result = client.Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 500) << path;
        const Json reply = TestApp::json_of(result);
        EXPECT_NE(reply.value("error", ""), "") << path;
    }
}

// A service of one route whose reply fails after `good` elements.
class FailingStream {
public:
    explicit FailingStream(int good) {
        server_.Get("/broken", [good](const httplib::Request& request, httplib::Response& response) {
            reply_json_stream(request, response, streamed_array([good, given = 0]() mutable -> std::optional<Json> {
                                  if (given == good) throw std::runtime_error("The disk went away.");
                                  return Json(std::string(50, 'x') + std::to_string(given++));
                              }));
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FailingStream() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(StreamedReplies, AFailureAfterTheFirstByteCutsTheReplyShort) {
    for (int good : {0, 5, 20000}) {
        FailingStream service(good);
        httplib::Client client("127.0.0.1", service.port());
        std::size_t received = 0;
        auto result = client.Get("/broken", [&](const char*, std::size_t length) {
            received += length;
            return true;
        });
        // The status was sent, but the body never ends: no client takes it for whole.
        EXPECT_FALSE(result) << good << " elements";
        EXPECT_EQ(result.error(), httplib::Error::Read) << good << " elements";
        if (good == 20000) EXPECT_GT(received, 0u);
    }
}

// Whether a checkpoint that must empty the write-ahead log is kept from it by
// a reader. A lock held for a moment by another connection is waited out (a
// machine under load may meet one while this connection reads the schema); a
// reader that holds the log past that short wait leaves the checkpoint busy.
bool reader_holds_log(const std::filesystem::path& db_path) {
    Db checkpointer(db_path.string(), SQLite::OPEN_READWRITE, 250);
    SQLite::Statement checkpoint(checkpointer, "PRAGMA wal_checkpoint(TRUNCATE)");
    return checkpoint.executeStep() && checkpoint.getColumn(0).getInt() == 1;
}

TEST(StreamedReplies, AClientThatLeavesMidReplyLetsTheDatabaseGo) {
    TestApp app;
    // Some 18 MB of map points, more than the socket buffers hold, so that the
    // reply is still being written when the client leaves.
    plant_awkward_case(app.settings(), 400, 60000);
    // An idle connection keeps the log between units of work; the reply's
    // reader then reads from it, and a checkpoint has to wait for it.
    Db keeper = open_connection(app.settings().db_path);
    plant_evidence(app.settings(), {{"has_gps", 1}});
    bool held_while_sending = false;
    {
        auto client = app.client();
        auto result = client.Get("/api/gps", [&](const char*, std::size_t) {
            held_while_sending = reader_holds_log(app.settings().db_path);
            return false;
        });
        EXPECT_FALSE(result);
    }
    EXPECT_TRUE(held_while_sending);
    // The service notices at its next write; waited for, with an ample bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reader_holds_log(app.settings().db_path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(reader_holds_log(app.settings().db_path));
    const Body again = get_body(app, "/api/gps");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.text, json_text(rows_of(app.settings(), kGpsSql)));
}

}  // namespace
}  // namespace quill::testing
