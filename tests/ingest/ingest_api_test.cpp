// Single and batch uploads through the service, for files that need no
// analyser ("other") so that only the pipeline itself is exercised.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "ingest/digests.h"
#include "util/text_forms.h"
#include "store/db.h"
#include "support/test_app.h"

namespace quill {
namespace {

using testing::file_part;
using testing::TestApp;
using testing::text_part;

// Directory iteration has no defined order, hence the sort. Nothing is filtered out either: a
// leftover temporary or a subfolder counts as a name too, and so the size and empty checks in the
// tests can show that nothing else stayed behind.
std::vector<std::string> upload_names(const TestApp& app) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app.settings().upload_dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the database file directly instead of asking the service, so the tests see what was really
// stored. The order by id makes index 0 the row with the lowest id; the batch tests rely on this
// to match rows with the order of the parts.
Json evidence_rows(const TestApp& app) {
    return get_db(app.settings().db_path, Access::read,
                  [](Db& db) { return query_rows(db, "SELECT * FROM evidence ORDER BY id"); });
}

// While it lives, files of this process cannot grow past 1 MiB: the disk
// refuses further bytes as a full one would (EFBIG instead of a signal).
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops. By default SIGXFSZ ends the process, so a
    // write made between the two steps in the other order could kill the whole test run instead of
    // failing with an error code.
    FileSizeLimit() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous_);
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit small = old_limit_;
        // Only the soft limit is lowered, to 1048576 bytes. The hard limit keeps its value,
        // because an unprivileged process could not raise it again and the destructor would be
        // unable to restore the old state.
        small.rlim_cur = 1 << 20;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undoes the steps in reverse: the limit is lifted while the signal is still ignored, so no
    // write can meet the small limit with the default, fatal action back in place.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        sigaction(SIGXFSZ, &previous_, nullptr);
    }
    // A copy would restore the old limit when it dies, while the original is still meant to hold
    // the small one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // Both hold the state found at construction. They are written once there and read once in the
    // destructor.
    struct sigaction previous_ {};
    rlimit old_limit_{};
};

// An upload that names a suspect gets a row only if that suspect exists (SuspectIdRules shows the
// refusal), so tests that send a valid suspect_id call this first.
void add_suspect(const TestApp& app, std::int64_t id) {
    get_db(app.settings().db_path, Access::write,
           [&](Db& db) { execute(db, "INSERT INTO suspects (id,name) VALUES (?,?)", id, "someone"); });
}

TEST(IngestApi, SingleUploadStoresDigestsAndTheRow) {
    TestApp app;
    add_suspect(app, 7);
    auto client = app.client();
    // The name mixes a slash, spaces and parentheses on purpose, to show which characters the
    // stored name replaces and that the client's own name is kept unchanged beside it.
    httplib::MultipartFormDataItems form{file_part("file", "notes/My file (1).txt", "hello\n", "text/plain"),
                                         text_part("suspect_id", "7"), text_part("tags", "case-12, phone"),
                                         text_part("notes", "seized 2026-01-02")};
    auto result = client.Post("/api/analyze", form);
    // The result is false when no response arrived at all. Stopping here keeps the next lines from
    // dereferencing nothing.
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    Json reply = TestApp::json_of(result);
    // The whole object is compared, so a missing or an additional member fails the test as well.
    // The four picture hashes are present but empty because the content is plain text; the size 6
    // is five letters and the newline.
    EXPECT_EQ(reply, Json::parse(R"({"id":1,"file_name":"notes/My file (1).txt","media_type":"other","file_size":6,
        "hashes":{"md5":"b1946ac92492d2347c6235b4d2611184",
        "sha256":"5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03",
        "phash":"","dhash":"","whash":"","ahash":""},"metadata":{}})"));

    Json row = evidence_rows(app)[0];
    const std::string stored = row["file_path"];
    // The slash and both parentheses each turn into one underscore, while spaces and dots stay:
    // "notes/My file (1).txt" gives "notes_My file _1_.txt". With no slash left, the file lands
    // directly in the upload folder.
    EXPECT_TRUE(stored.ends_with("_notes_My file _1_.txt")) << stored;
    // The time of the upload varies, so only the length is checked: 8 date digits, 6 time digits
    // and two underscores make 16, and the 21 characters of the cleaned name bring it to 37.
    EXPECT_EQ(stored.size(), std::string("20260101_000000_notes_My file _1_.txt").size());
    EXPECT_EQ(testing::read_file(app.settings().upload_dir / stored), "hello\n");
    EXPECT_EQ(row["file_name"], "notes/My file (1).txt");
    EXPECT_EQ(row["file_size"], 6);
    EXPECT_EQ(row["mime_type"], "text/plain");
    EXPECT_EQ(row["suspect_id"], 7);
    EXPECT_EQ(row["tags"], "case-12, phone");
    EXPECT_EQ(row["notes"], "seized 2026-01-02");
    // This column and the next hold JSON as text, so they are compared with strings and not with
    // an empty object or array.
    EXPECT_EQ(row["metadata_json"], "{}");
    EXPECT_EQ(row["stripping_indicators"], "[]");
    EXPECT_EQ(row["stripping_detected"], 0);
    EXPECT_EQ(row["has_gps"], 0);
    // Without a position the column is NULL and not 0, which would be a real latitude on the
    // equator.
    EXPECT_TRUE(row["gps_lat"].is_null());
    EXPECT_EQ(row["frames_extracted"], 0);
    // The clock decides the value, so only a lower bound is checked; 19 is the length of a date
    // and a time written like 2026-01-01 00:00:00.
    EXPECT_EQ(row["added_at"].get<std::string>().size() >= 19, true);
    EXPECT_EQ(upload_names(app).size(), 1u) << "no temporary file stays behind";
}

TEST(IngestApi, EmptyFileHasTheDigestsOfEmptyInput) {
    TestApp app;
    auto client = app.client();
    auto result = client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", "empty.bin", "")});
    ASSERT_EQ(result->status, 200);
    Json reply = TestApp::json_of(result);
    EXPECT_EQ(reply["file_size"], 0);
    // These are the known digests of zero bytes, so hashing must be started and finished even when
    // no data ever arrives. An empty string here would mean that the step was skipped.
    EXPECT_EQ(reply["hashes"]["md5"], "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(reply["hashes"]["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // No type was passed to file_part here, and the row still holds this general one.
    EXPECT_EQ(evidence_rows(app)[0]["mime_type"], "application/octet-stream");
}

TEST(IngestApi, ClientErrorsStoreNothing) {
    TestApp app;
    auto client = app.client();
    struct Case {
        const char* route;
        httplib::MultipartFormDataItems form;
        const char* error;
    };
    // The second and fourth cases send a good file under the other route's field name: the single
    // route takes only "file", the batch route only "files". An empty filename counts as a part
    // that is there but has no name, hence its own message on the single route.
    const Case cases[] = {
        {"/api/analyze", {text_part("tags", "x")}, "No file"},
        {"/api/analyze", {file_part("files", "a.txt", "x")}, "No file"},
        {"/api/analyze", {file_part("file", "", "x")}, "Empty filename"},
        {"/api/analyze/batch", {file_part("file", "a.txt", "x")}, "No files"},
        {"/api/analyze/batch", {}, "No files"},
    };
    for (const Case& c : cases) {
        auto result = client.Post(c.route, c.form);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << c.error;
        EXPECT_EQ(TestApp::json_of(result), Json({{"error", c.error}}));
    }
    // A body that is no multipart form is answered like a form without a file, not with an error
    // of its own.
    auto not_a_form = client.Post("/api/analyze", "{}", "application/json");
    EXPECT_EQ(TestApp::json_of(not_a_form), Json({{"error", "No file"}}));
    // One app served all the requests above, so these two checks cover what any of them could have
    // left.
    EXPECT_TRUE(upload_names(app).empty());
    EXPECT_TRUE(evidence_rows(app).empty());
}

// The three uploads share one app and their effects add up: nothing after "abc", one file without
// a row after "999", and the first row only from the third upload, which is why index 0 belongs to
// b.txt.
TEST(IngestApi, SuspectIdRules) {
    TestApp app;
    auto client = app.client();
    // Not a whole number: fails before anything is stored.
    auto bad = client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", "a.txt", "x"),
                                                                           text_part("suspect_id", "abc")});
    EXPECT_EQ(bad->status, 500);
    EXPECT_TRUE(upload_names(app).empty());
    // Names no suspect: the stored file stays without a row.
    auto missing = client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", "a.txt", "x"),
                                                                               text_part("suspect_id", "999")});
    EXPECT_EQ(missing->status, 500);
    // The file is stored before its row is inserted, so a refused insert leaves the file behind.
    // The start-up tidying tested in leftovers_test.cpp later sets such files aside.
    EXPECT_EQ(upload_names(app).size(), 1u);
    EXPECT_TRUE(evidence_rows(app).empty());
    // Empty means none.
    auto none = client.Post(
        "/api/analyze", httplib::MultipartFormDataItems{file_part("file", "b.txt", "x"), text_part("suspect_id", "")});
    EXPECT_EQ(none->status, 200);
    EXPECT_TRUE(evidence_rows(app)[0]["suspect_id"].is_null());
}

TEST(IngestApi, BatchSkipsEmptyNamesAndKeepsOrder) {
    TestApp app;
    add_suspect(app, 3);
    auto client = app.client();
    // The middle part has content but no filename. It must vanish without using up an id or a
    // place in the count, so the two others get ids 1 and 2. Of the text parts only suspect_id has
    // an effect on a batch.
    httplib::MultipartFormDataItems form{file_part("files", "same.txt", "one"), file_part("files", "", "skipped"),
                                         file_part("files", "same.txt", "two"), text_part("suspect_id", "3"),
                                         text_part("tags", "ignored")};
    auto result = client.Post("/api/analyze/batch", form);
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(TestApp::json_of(result), Json::parse(R"({"results":[
        {"id":1,"file_name":"same.txt","media_type":"other","duration":0,"stripping_detected":false},
        {"id":2,"file_name":"same.txt","media_type":"other","duration":0,"stripping_detected":false}],"count":2})"));
    Json rows = evidence_rows(app);
    // Both files carry the same client name and arrive together, so the stored names have to
    // differ by something other than name and second.
    EXPECT_NE(rows[0]["file_path"], rows[1]["file_path"]);
    EXPECT_TRUE(rows[0]["file_path"].get<std::string>().ends_with("_same.txt"));
    // Batch names have one more group of six digits than single uploads: 8, 6 and 6 digits with
    // three underscores make 23 characters, and "same.txt" brings it to 31.
    EXPECT_EQ(rows[0]["file_path"].get<std::string>().size(), std::string("20260101_000000_000000_same.txt").size());
    for (const Json& row : rows) {
        // The form did send tags, so an empty string here proves that they were dropped and not
        // copied to every row.
        EXPECT_EQ(row["tags"], "");
        EXPECT_EQ(row["notes"], "");
        EXPECT_EQ(row["suspect_id"], 3);
    }
    // The second row must lead to the second file's bytes; a mix-up between two files of one name
    // would show "one" here.
    EXPECT_EQ(testing::read_file(app.settings().upload_dir / rows[1]["file_path"].get<std::string>()), "two");

    // A batch whose parts all lack a name is a success with no results, whereas a batch without
    // any "files" part is answered with 400 in ClientErrorsStoreNothing.
    auto only_empty = client.Post("/api/analyze/batch", httplib::MultipartFormDataItems{file_part("files", "", "x")});
    EXPECT_EQ(TestApp::json_of(only_empty), Json::parse(R"({"results":[],"count":0})"));
}

TEST(IngestApi, BatchStopsAtTheFirstFailingFileKeepingEarlierOnes) {
    TestApp app;
    auto client = app.client();
    // No suspect 42 exists, so the insert for a.txt fails after its file was stored. The request
    // ends there and b.txt is not stored at all.
    httplib::MultipartFormDataItems form{file_part("files", "a.txt", "a"), file_part("files", "b.txt", "b"),
                                         text_part("suspect_id", "42")};
    auto result = client.Post("/api/analyze/batch", form);
    EXPECT_EQ(result->status, 500);
    EXPECT_TRUE(evidence_rows(app).empty());
    EXPECT_EQ(upload_names(app).size(), 1u) << "the first file is stored, the second never processed";
}

TEST(IngestApi, SameNameInTheSameSecondNeverReplacesAFile) {
    TestApp app;
    auto client = app.client();
    // Stored names of single uploads carry the time only to the second, so three quick uploads of
    // x.txt will usually want the same name. The checks also hold if the second changes in
    // between.
    for (const char* content : {"first", "second", "third"}) {
        auto result = client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", "x.txt", content)});
        ASSERT_EQ(result->status, 200);
    }
    Json rows = evidence_rows(app);
    ASSERT_EQ(rows.size(), 3u);
    // A set ignores the order and drops repeats. If one upload had replaced another's file, two
    // rows would read the same bytes and the set would hold fewer than three entries.
    std::set<std::string> contents;
    for (const Json& row : rows) {
        contents.insert(testing::read_file(app.settings().upload_dir / row["file_path"].get<std::string>()));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second", "third"}));
}

TEST(IngestApi, LongClientNamesAreShortened) {
    TestApp app;
    auto client = app.client();
    // The name is 404 characters long, while common file systems allow 255 bytes for one name. The
    // row keeps it in full; only the name on disk is cut.
    const std::string name = std::string(400, 'n') + ".txt";
    auto result = client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", name, "x")});
    ASSERT_EQ(result->status, 200) << result->body;
    Json row = evidence_rows(app)[0];
    EXPECT_EQ(row["file_name"], name);
    EXPECT_LE(row["file_path"].get<std::string>().size(), 255u);
    // The cut must fall inside the long stem, before the extension, so that the stored file still
    // ends in ".txt".
    EXPECT_TRUE(row["file_path"].get<std::string>().ends_with("nnn.txt"));
}

TEST(IngestApi, InvalidUtf8NamesAreStoredAndReplyReadably) {
    TestApp app;
    auto client = app.client();
    auto result =
        client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", "caf\xE9 \xFF.txt", "x")});
    ASSERT_EQ(result->status, 200) << result->body;
    // Neither byte is valid UTF-8 here: E9 opens a three-byte sequence but a space follows, and FF
    // never occurs in UTF-8. Each is replaced by U+FFFD (EF BF BD) in the reply, which as JSON has
    // to be valid text, and by a single underscore in the stored name.
    EXPECT_EQ(TestApp::json_of(result)["file_name"], "caf\xEF\xBF\xBD \xEF\xBF\xBD.txt");
    EXPECT_TRUE(evidence_rows(app)[0]["file_path"].get<std::string>().ends_with("_caf_ _.txt"));
}

// Sends the start of an upload over a raw socket and hangs up mid-file.
void send_truncated_upload(int port) {
    // Written on a plain socket because an HTTP client would send the complete body. The ASSERT
    // macros leave only this function when they fail, and they need it to return void.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string body_start =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string(300000, 'q');
    // The header promises 10000000 bytes but only a little over 300000 follow, so the server is
    // still waiting for the rest of the part when the connection closes.
    const std::string head = "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 10000000\r\n\r\n";
    const std::string all = head + body_start;
    // MSG_NOSIGNAL makes a connection closed early by the server show up as a failed send;
    // otherwise SIGPIPE would end the test process.
    ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    ::close(fd);
}

TEST(IngestApi, ABrokenConnectionLeavesNoFileAndNoRow) {
    TestApp app;
    send_truncated_upload(app.port());
    // The part's bytes go to a temporary file first, which must go away when
    // the server finds the connection closed.
    auto wait_for = [&](bool empty) {
        // Polls up to 1000 times at 10 ms, about ten seconds in all. Running out of time is no
        // failure here; the checks at the end of the test decide.
        for (int i = 0; i < 1000 && upload_names(app).empty() != empty; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // The temporary file has to be seen first. Waiting for an empty folder straight away would
    // succeed before the server had written anything. If the file comes and goes between two
    // polls, this wait merely runs to its end.
    wait_for(false);
    wait_for(true);
    auto client = app.client();
    // The aborted request must not have taken the service down with it.
    EXPECT_EQ(client.Get("/api/info")->status, 200);
    EXPECT_TRUE(upload_names(app).empty());
    EXPECT_TRUE(evidence_rows(app).empty());
}

TEST(IngestApi, AFullDiskFailsTheUploadWithoutARow) {
    TestApp app;
    auto client = app.client();
    // The limit applies to the whole process, so it starts only after the app is set up. The
    // optional allows it to be lifted in the middle of the test instead of at the end of the
    // scope.
    std::optional<FileSizeLimit> full_disk(std::in_place);
    auto result = client.Post("/api/analyze",
                              httplib::MultipartFormDataItems{file_part("file", "big.bin", std::string(3 << 20, 'z'))});
    // Lifted as soon as the reply is in, before the checks open the database.
    full_disk.reset();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    // Only this part of the message is required, which leaves the remaining text free to change.
    EXPECT_NE(TestApp::json_of(result)["error"].get<std::string>().find("Could not store the upload"),
              std::string::npos);
    EXPECT_TRUE(upload_names(app).empty());
    EXPECT_TRUE(evidence_rows(app).empty());
}

// The digests of one file may still be running while the next part is read;
// each file must still get its own.
TEST(IngestApi, EveryFileOfABatchGetsItsOwnDigests) {
    TestApp app;
    auto client = app.client();
    httplib::MultipartFormDataItems form;
    // Large files are followed directly by an empty and a tiny one, so a long digest can still be
    // busy when a short one is ready; results handed over in order of completion would land in the
    // wrong rows.
    for (std::size_t size :
         {std::size_t{3} << 20, std::size_t{0}, std::size_t{131072}, std::size_t{5} << 20, std::size_t{17}}) {
        std::string bytes(size, '\0');
        // The size shifts the pattern, so files differ from their first byte on: size 17 starts
        // with 17, 48, 79. The pattern repeats every 251 bytes, which does not line up with blocks
        // whose size is a power of two.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + size) % 251);
        form.push_back(file_part("files", std::to_string(size) + ".bin", bytes));
    }
    auto result = client.Post("/api/analyze/batch", form);
    ASSERT_EQ(result->status, 200) << result->body;
    Json rows = evidence_rows(app);
    ASSERT_EQ(rows.size(), form.size());
    for (const Json& row : rows) {
        // Hashes the stored file again through the row's own path, so a digest that belongs to a
        // neighbouring file cannot pass.
        const Digests stored = digest_file(app.settings().upload_dir / row["file_path"].get<std::string>());
        EXPECT_EQ(row["md5"], stored.md5) << row["file_name"];
        EXPECT_EQ(row["sha256"], stored.sha256) << row["file_name"];
    }
}

// The rows of a batch are written while the write-ahead log is held open;
// once the batch is over, the database file alone holds them all again.
TEST(IngestApi, ABatchLeavesEveryRowInTheDatabaseFileItself) {
    TestApp app;
    auto client = app.client();
    auto result = client.Post("/api/analyze/batch", httplib::MultipartFormDataItems{file_part("files", "a.txt", "a"),
                                                                                    file_part("files", "b.txt", "b"),
                                                                                    file_part("files", "c.txt", "c")});
    ASSERT_EQ(result->status, 200) << result->body;
    const std::filesystem::path db_path = app.settings().db_path;
    // The service keeps the log file while it runs; the batch leaves it empty.
    const std::filesystem::path log = db_path.string() + "-wal";
    // SQLite names its write-ahead log after the database with "-wal" added. No log and an empty
    // log both mean that no row is waiting there.
    EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);
    testing::TempDir copy;
    // Only the main file is copied, without its log. A row that existed only in the log would be
    // missing from the copy, although a reader of the original would still see it.
    std::filesystem::copy_file(db_path, copy.path() / "copy.db");
    Json names = get_db(copy.path() / "copy.db", Access::read,
                        [](Db& db) { return query_rows(db, "SELECT file_name FROM evidence ORDER BY id"); });
    EXPECT_EQ(names, Json::parse(R"([{"file_name":"a.txt"},{"file_name":"b.txt"},{"file_name":"c.txt"}])"));
}

TEST(IngestApi, ABatchWithoutADatabaseFailsAtItsFirstRow) {
    TestApp app;
    const std::filesystem::path db_path = app.settings().db_path;
    // Done after the app has started, since its set-up needs a working database. A folder in the
    // file's place makes opening fail even where a missing file would simply be created.
    std::filesystem::remove(db_path);
    std::filesystem::create_directory(db_path);
    auto client = app.client();
    auto result = client.Post("/api/analyze/batch", httplib::MultipartFormDataItems{file_part("files", "a.txt", "a"),
                                                                                    file_part("files", "b.txt", "b")});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(upload_names(app).size(), 1u) << "the first file is stored, the second never processed";
}

TEST(IngestApi, AFullDiskInTheMiddleOfABatchStoresNothing) {
    TestApp app;
    auto client = app.client();
    std::optional<FileSizeLimit> full_disk(std::in_place);
    // small.bin fits under the limit with 900000 of 1048576 bytes and big.bin does not, yet not
    // even small.bin may stay. A failure while the files are being received drops the whole batch,
    // unlike a failure at a row, which leaves the file already stored.
    auto result = client.Post("/api/analyze/batch",
                              httplib::MultipartFormDataItems{file_part("files", "small.bin", std::string(900000, 'a')),
                                                              file_part("files", "big.bin", std::string(3 << 20, 'z')),
                                                              file_part("files", "after.bin", "x")});
    full_disk.reset();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_TRUE(upload_names(app).empty());
    EXPECT_TRUE(evidence_rows(app).empty());
}

TEST(Digests, StreamingMatchesReadingTheFile) {
    testing::TempDir folder;
    std::string bytes;
    // 1000003 bytes fed in pieces of 4093 take 245 writes, the last one of 1311 bytes. The odd
    // sizes make pieces straddle the block borders of the writer.
    for (int i = 0; i < 1000003; ++i) bytes += static_cast<char>(i * 7 % 251);
    testing::write_file(folder.path() / "f.bin", bytes);
    Digests streamed;
    {
        // With -1 in place of a descriptor the writer digests without storing anything.
        DigestingWriter writer(-1);
        std::string error;
        for (std::size_t offset = 0; offset < bytes.size(); offset += 4093) {
            ASSERT_TRUE(
                writer.write(bytes.data() + offset, std::min<std::size_t>(4093, bytes.size() - offset), &error));
        }
        ASSERT_TRUE(writer.finish(&streamed, &error));
    }
    Digests read = digest_file(folder.path() / "f.bin");
    EXPECT_EQ(streamed.md5, read.md5);
    EXPECT_EQ(streamed.sha256, read.sha256);
    // Two hexadecimal digits for each byte: 16 bytes for MD5 and 32 for SHA-256.
    EXPECT_EQ(read.md5.size(), 32u);
    EXPECT_EQ(read.sha256.size(), 64u);
    // A file that cannot be read has to throw. Returning the digests of empty input instead would
    // look like a valid result.
    EXPECT_THROW(digest_file(folder.path() / "missing.bin"), std::runtime_error);
}

// The one-shot digest of OpenSSL, in lower-case hexadecimal.
std::string one_shot(const EVP_MD* algorithm, const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, algorithm, nullptr);
    return to_hex(digest, length);
}

TEST(Digests, EverySizeAroundABlockIsDigestedAndStoredWhole) {
    testing::TempDir folder;
    // Around the first block, then the first of the larger blocks, then round
    // the whole ring and into its first block again (grown by then).
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kDigestBlockSize - 1, kDigestBlockSize, kDigestBlockSize + 1,
          kDigestBlockSize + kDigestRingBlockSize, kDigestBlockSize + kDigestRingBlockSize + 1,
          kDigestBlockSize + kDigestBlocksInFlight * kDigestRingBlockSize + 5}) {
        // Names the size in every failure message of this round, since all rounds run the same
        // lines.
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 % 256);
        const auto stored = folder.path() / "stored.bin";
        // All sizes reuse one path, so O_TRUNC is needed to remove the bytes of the round before.
        const int descriptor = ::open(stored.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        Digests digests;
        std::string error;
        {
            // The test opened the descriptor and closes it itself. The inner scope makes sure that
            // the writer is gone before that happens.
            DigestingWriter writer(descriptor);
            // The whole content goes in with one call, so the writer has to split it into blocks
            // itself. For size 0 the call must succeed with nothing to do.
            ASSERT_TRUE(writer.write(bytes.data(), bytes.size(), &error));
            ASSERT_TRUE(writer.finish(&digests, &error)) << error;
        }
        ::close(descriptor);
        EXPECT_EQ(digests.md5, one_shot(EVP_md5(), bytes));
        EXPECT_EQ(digests.sha256, one_shot(EVP_sha256(), bytes));
        // Right digests alone would not prove that the bytes reached the disk completely and in
        // order.
        EXPECT_EQ(testing::read_file(stored), bytes);
    }
}

}  // namespace
}  // namespace quill
