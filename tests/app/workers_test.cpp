// The analyses of uploads in worker processes: the same records as inside
// the service, and a worker that crashes, swells or hangs on a file costs
// that file's record an error entry and nothing else.
#include "app/workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

#include "core/layout.h"
#include "store/db.h"
#include "support/pictures.h"
#include "support/test_app.h"
#include "support/video_fixtures.h"
#include "util/worker_pool.h"

namespace quill {
namespace {

using testing::all_capabilities;
using testing::file_bytes;
using testing::file_part;
using testing::make_clip;
using testing::photo_like;
using testing::TempDir;
using testing::TestApp;
using testing::write_exif;
using testing::write_picture;

// Writes a picture with a known make, date and flash value, which the tests look for in the
// records. The bytes are read back after the EXIF data is written, so they include it.
std::string camera_jpeg(const TempDir& folder) {
    const std::filesystem::path path = folder.path() / "camera.jpg";
    write_picture(path, photo_like(320, 240, 4));
    write_exif(path, {{"Exif.Image.Make", Exiv2::asciiString, "NIKON"},
                      {"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2008:10:22 16:28:39"},
                      {"Exif.Photo.Flash", Exiv2::unsignedShort, "9"}});
    return file_bytes(path);
}

// The reply of an upload that must be answered with 200; null when it was not
// answered at all.
Json upload(const TestApp& app, const std::string& name, const std::string& bytes) {
    auto client = app.client();
    const auto result = client.Post("/api/analyze", httplib::MultipartFormDataItems{file_part("file", name, bytes)});
    // An ASSERT cannot be used in a function that returns a value, so a missing answer is recorded
    // here and null is returned; callers check is_object() before they go on.
    EXPECT_TRUE(result);
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << result->body;
    return TestApp::json_of(result);
}

// A TestApp whose uploads are analysed by workers of the program, with these
// extra worker arguments and bounds; `console` receives the start-up line.
std::function<void(Settings&)> with_workers(std::shared_ptr<WorkerPool>* keep, std::vector<std::string> extra = {},
                                            std::function<void(Settings&)> bounds = {}) {
    // `extra` and `bounds` are copied, because the function runs after this call has returned.
    // `keep` is only a pointer, so the caller's shared_ptr must still exist when the settings are
    // adjusted.
    return [keep, extra, bounds](Settings& settings) {
        // The bounds are set before the pool starts, so that the workers are launched with them.
        if (bounds) bounds(settings);
        std::ostringstream console;
        *keep = start_workers(settings, QUILLHAVEN_PROGRAM, extra, console);
        // Ends only this function when it fails; the test that builds the TestApp carries on with
        // an empty pool.
        ASSERT_TRUE(*keep) << console.str();
    };
}

// Uploads the same photo and clip to a service without workers and to one with them, then compares
// the replies, the thumbnails and the stored rows. The ids are used to find each service's own
// thumbnail and are not compared.
TEST(Workers, GiveTheRecordsTheServiceGivesItself) {
    TempDir folder;
    const std::string photo = camera_jpeg(folder);
    testing::ClipOptions options;
    options.audio = true;
    options.tags = {{"creation_time", "2024-05-01T10:00:00Z"}, {"location", "+48.8577+002.2950/"}};
    const std::string clip = file_bytes(make_clip(folder.path(), "clip.mp4", options));
    // Declared before the services, so it is destroyed after them; the settings function fills it
    // while `isolated` is being built.
    std::shared_ptr<WorkerPool> pool;
    TestApp inside;
    TestApp isolated(all_capabilities(), with_workers(&pool));
    for (const auto& [name, bytes] : {std::pair{"camera.jpg", photo}, std::pair{"clip.mp4", clip}}) {
        const Json mine = upload(inside, name, bytes);
        const Json theirs = upload(isolated, name, bytes);
        ASSERT_TRUE(mine.is_object() && theirs.is_object());
        EXPECT_EQ(theirs["metadata"], mine["metadata"]) << name;
        EXPECT_EQ(theirs["hashes"], mine["hashes"]) << name;
        EXPECT_EQ(testing::read_file(thumbnail_path(isolated.settings(), theirs["id"])),
                  testing::read_file(thumbnail_path(inside.settings(), mine["id"])))
            << name;
        // The stored metadata is compared besides the reply, as the row just added is the one with
        // the highest id.
        const auto stored = [](const TestApp& app) {
            return get_db(app.settings().db_path, Access::read,
                          [](Db& db) { return query_row(db, "SELECT metadata_json FROM evidence ORDER BY id DESC"); });
        };
        EXPECT_EQ(stored(isolated), stored(inside)) << name;
        // Reads the frames of all uploads so far. Both services got the same files in the same
        // order, so the rows should agree.
        const auto frames = [](const TestApp& app) {
            return get_db(app.settings().db_path, Access::read, [](Db& db) {
                return query_rows(db, "SELECT frame_number, timestamp_sec, file_path, phash FROM extracted_frames");
            });
        };
        EXPECT_EQ(frames(isolated), frames(inside)) << name;
    }
}

// A fault is given as "kind:job" and strikes only the job of that name. Each case checks that the
// record tells why its job stopped, that the other jobs' results are kept and that the service
// still answers.
TEST(Workers, AWorkerThatStopsOnAFileCostsOnlyThatRecord) {
    struct Case {
        const char* fault;
        std::function<void(Settings&)> bounds;
        std::string error;
    };
    // Each fault is paired with the bound that ends it. 1 << 30 bytes is the "1 GiB" of the
    // message and one second of wall time the "1 second"; an abort needs no bound.
    const Case cases[] = {
        {"abort", {}, "The decoder stopped on this file: it crashed (Aborted)."},
        {"allocate", [](Settings& s) { s.decoder_memory_bytes = std::uint64_t{1} << 30; },
         "The decoder stopped on this file: it needed more than 1 GiB of memory."},
        {"sleep", [](Settings& s) { s.decoder_wall_time = std::chrono::seconds(1); },
         "The decoder stopped on this file: it took longer than 1 second."},
    };
    // The picture's decoder too: its hashes say why, and there is no thumbnail.
    {
        TempDir pictures;
        std::shared_ptr<WorkerPool> pool;
        TestApp app(all_capabilities(), with_workers(&pool, {"--fault", "abort:still_picture"}));
        const Json reply = upload(app, "camera.jpg", camera_jpeg(pictures));
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ(reply["hashes"]["error"], "The decoder stopped on this file: it crashed (Aborted).");
        // The metadata comes from another job, which the fault does not touch.
        EXPECT_EQ(reply["metadata"]["camera"]["make"], "NIKON");
        EXPECT_FALSE(std::filesystem::exists(thumbnail_path(app.settings(), reply["id"])));
        std::size_t left = 0;
        // Counts whatever lies in the thumbnail folder, under any name, so a half-written file
        // would show as well.
        for (const auto& entry : std::filesystem::directory_iterator(app.settings().thumb_dir)) left += entry.exists();
        EXPECT_EQ(left, 0u);  // no draft stays behind
    }
    TempDir folder;
    const std::string photo = camera_jpeg(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::shared_ptr<WorkerPool> pool;
        // The same photo now loses its metadata job, while its picture job must still deliver.
        TestApp app(all_capabilities(), with_workers(&pool, {"--fault", std::string(c.fault) + ":image_metadata"}, c.bounds));
        const Json reply = upload(app, "camera.jpg", photo);
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ(reply["metadata"]["error"], c.error);
        EXPECT_FALSE(reply["hashes"]["sha256"].get<std::string>().empty());  // the stages outside the worker ran
        // The picture's own job, run again apart, kept its hashes and thumbnail.
        EXPECT_FALSE(reply["hashes"]["phash"].get<std::string>().empty());
        EXPECT_FALSE(reply["hashes"].contains("error"));
        EXPECT_TRUE(std::filesystem::exists(thumbnail_path(app.settings(), reply["id"])));
        // The failure is noted inside the one evidence row; the upload is neither dropped nor
        // stored twice.
        EXPECT_EQ(get_db(app.settings().db_path, Access::read,
                         [](Db& db) { return query_integer(db, "SELECT COUNT(*) FROM evidence"); }),
                  1);
        auto client = app.client();
        const auto next = client.Get("/api/info");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
    // Every worker was reaped with its pool.
    EXPECT_LT(::waitpid(-1, nullptr, WNOHANG), 1);
}

TEST(Workers, ReadTheValuesInWordsAsTheServiceReadsThemAndSayWhenTheyStop) {
    TempDir folder;
    const std::string photo = camera_jpeg(folder);
    // Uploads the photo and asks for its readings, which are fetched by the id that the upload
    // returned.
    const auto readings = [&](const TestApp& app) {
        const Json uploaded = upload(app, "camera.jpg", photo);
        auto client = app.client();
        return TestApp::json_of(client.Get("/api/evidence/" + std::to_string(uploaded["id"].get<std::int64_t>()) +
                                           "/readings"));
    };
    std::shared_ptr<WorkerPool> pool;
    TestApp inside;
    TestApp isolated(all_capabilities(), with_workers(&pool));
    const Json mine = readings(inside);
    // The photo stores the flash as the number 9, and the reading puts it into words.
    EXPECT_EQ(mine["readings"]["Flash"], "Yes, compulsory");
    EXPECT_EQ(readings(isolated), mine);

    std::shared_ptr<WorkerPool> failing_pool;
    // Only the job for the readings is struck, so the upload before it goes through as usual.
    TestApp failing(all_capabilities(), with_workers(&failing_pool, {"--fault", "abort:exif_readings"}));
    const Json stopped = readings(failing);
    // A stopped worker leaves an empty object and a note, so the reply keeps its shape and the
    // reason is not taken for a reading.
    EXPECT_EQ(stopped["readings"], Json::object());
    EXPECT_EQ(stopped["note"], "The decoder stopped on this file: it crashed (Aborted).");
}

TEST(Workers, WithoutAWorkerProgramTheServiceAnalysesItselfAndSaysSo) {
    TempDir folder;
    std::ostringstream console;
    std::shared_ptr<WorkerPool> pool;
    // The pool is started while the service is being set up, so the message is already complete
    // when the constructor returns.
    TestApp app(all_capabilities(), [&](Settings& settings) {
        pool = start_workers(settings, "/nonexistent/quillhaven", {}, console);
    });
    // A null pool is how start_workers reports failure. The upload below shows that the service
    // then does the work itself.
    EXPECT_FALSE(pool);
    EXPECT_EQ(console.str(),
              "[*] Worker processes cannot start (Cannot start /nonexistent/quillhaven: No such file or directory.); "
              "uploaded files are analysed inside the service.\n");
    EXPECT_EQ(upload(app, "camera.jpg", camera_jpeg(folder))["metadata"]["camera"]["make"], "NIKON");
}

// A worker program that waits at its start until `gate` exists, then runs
// as the program's own worker: workers that are slow to load.
std::filesystem::path gated_worker(const TempDir& folder, const std::filesystem::path& gate) {
    const std::filesystem::path script = folder.path() / "gated-worker";
    // exec turns the shell into the worker under the same process id, so the process that was
    // launched is the worker itself and not a shell around it. "$@" hands on the arguments
    // unchanged, the fault among them.
    testing::write_file(script, "#!/bin/sh\nwhile [ ! -e '" + gate.string() +
                                    "' ]; do sleep 0.01; done\nexec '" QUILLHAVEN_PROGRAM "' \"$@\"\n");
    // Without the executable permission the script could not be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

TEST(Workers, TheServiceAnswersWhileItsWorkersLoadAndTheFirstUploadWaitsForThem) {
    TempDir folder;
    const std::string photo = camera_jpeg(folder);
    const std::filesystem::path gate = folder.path() / "gate";
    // Declared before the service because it is passed on for a message that may be written only
    // after the start.
    std::ostringstream console;
    TestApp app(all_capabilities(), [&](Settings& settings) {
        // The fault tells the workers' records from the service's own.
        use_workers_once_started(
            settings, launch_workers(settings, gated_worker(folder, gate).string(), {"--fault", "abort:exif_readings"}),
            console);
    });
    auto client = app.client();
    // The gate does not exist yet, so no worker can be ready: this answer has to come without
    // them.
    const auto info = client.Get("/api/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);

    // The gate must be opened before the upload. The upload waits for the workers, and this thread
    // could not open the gate while it is waiting.
    testing::write_file(gate, "");
    const Json uploaded = upload(app, "camera.jpg", photo);
    ASSERT_TRUE(uploaded.is_object());
    EXPECT_EQ(uploaded["metadata"]["camera"]["make"], "NIKON");
    const Json readings =
        TestApp::json_of(client.Get("/api/evidence/" + std::to_string(uploaded["id"].get<std::int64_t>()) + "/readings"));
    // Only a worker was given the fault, so this note proves that the workers took over the jobs
    // and that the service did not fall back on itself.
    EXPECT_EQ(readings["note"], "The decoder stopped on this file: it crashed (Aborted).");
    // Workers that start as they should are not mentioned.
    EXPECT_EQ(console.str(), "");
}

TEST(Workers, WhenWorkersThatWereNotAwaitedCannotStartTheServiceAnalysesItselfAndSaysSo) {
    TempDir folder;
    std::ostringstream console;
    std::function<void()> await_workers;
    TestApp app(all_capabilities(), [&](Settings& settings) {
        // The launch does not report its failure here. The function returned waits until the
        // outcome is known, and the message is looked at only after calling it.
        await_workers = use_workers_once_started(settings, launch_workers(settings, "/nonexistent/quillhaven", {}),
                                                 console);
    });
    const std::string said =
        "[*] Worker processes cannot start (Cannot start /nonexistent/quillhaven: No such file or directory.); "
        "uploaded files are analysed inside the service.\n";
    await_workers();
    EXPECT_EQ(console.str(), said);
    EXPECT_EQ(upload(app, "camera.jpg", camera_jpeg(folder))["metadata"]["camera"]["make"], "NIKON");
    // Waiting again must neither repeat the message nor undo the fallback.
    await_workers();
    EXPECT_EQ(console.str(), said);  // said once
}

TEST(Workers, RunTheForensicAnalysesWithTheSameRecordsAndSurviveAStop) {
    TempDir folder;
    testing::ClipOptions options;
    options.audio = true;
    options.frames = 50;
    const std::string clip = file_bytes(make_clip(folder.path(), "clip.mp4", options));
    // Uploads the clip, runs the analyses on the id it was given and returns the results, which
    // are keyed by analysis.
    const auto run = [&](const TestApp& app) {
        const Json uploaded = upload(app, "clip.mp4", clip);
        auto client = app.client();
        const auto result = client.Post("/api/forensics/run/" + std::to_string(uploaded["id"].get<std::int64_t>()));
        EXPECT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
        return TestApp::json_of(result)["results"];
    };
    std::shared_ptr<WorkerPool> pool;
    TestApp inside;
    TestApp isolated(all_capabilities(), with_workers(&pool));
    const Json here = run(inside);
    // Makes sure there are six results, so that the comparison below cannot succeed on two empty
    // sets.
    ASSERT_EQ(here.size(), 6u);
    EXPECT_EQ(run(isolated), here);

    std::shared_ptr<WorkerPool> failing;
    // The fault strikes one job, yet each of the six records must carry the error: a stopped run
    // still accounts for every analysis.
    TestApp stopped(all_capabilities(), with_workers(&failing, {"--fault", "abort:forensic_run"}));
    const Json results = run(stopped);
    ASSERT_EQ(results.size(), 6u);
    for (const auto& [key, record] : results.items())
        EXPECT_EQ(record["error"], "The decoder stopped on this file: it crashed (Aborted).") << key;
}

// Two jobs work on an uploaded video, and each is stopped in turn. Without video_hashes the record
// has an error and no pHash, but the thumbnail and frames are there; without video_media it is the
// other way round.
TEST(Workers, AVideoWhoseDecoderStopsIsStoredWithoutWhatTheDecoderWouldHaveMade) {
    TempDir folder;
    testing::ClipOptions options;
    options.frames = 50;
    const std::string clip = file_bytes(make_clip(folder.path(), "clip.mp4", options));
    for (const char* job : {"video_hashes", "video_media"}) {
        SCOPED_TRACE(job);
        std::shared_ptr<WorkerPool> pool;
        TestApp app(all_capabilities(), with_workers(&pool, {"--fault", std::string("abort:") + job}));
        const Json reply = upload(app, "clip.mp4", clip);
        ASSERT_TRUE(reply.is_object());
        const std::int64_t id = reply["id"];
        const bool hashes_stopped = std::string(job) == "video_hashes";
        EXPECT_EQ(reply["hashes"].contains("error"), hashes_stopped);
        if (hashes_stopped) {
            EXPECT_EQ(reply["hashes"]["error"], "The decoder stopped on this file: it crashed (Aborted).");
            EXPECT_EQ(reply["hashes"]["phash"], "");
        }
        // These exist when the hashes were stopped and are missing when the media job was, hence
        // the comparison with the flag and not with true.
        EXPECT_EQ(std::filesystem::exists(thumbnail_path(app.settings(), id)), hashes_stopped);
        EXPECT_EQ(std::filesystem::exists(frame_folder(app.settings(), id)), hashes_stopped);
        // The clip of 50 frames gives 8 extracted ones. When the media job stops, no rows may be
        // left that point to missing pictures.
        EXPECT_EQ(get_db(app.settings().db_path, Access::read,
                         [&](Db& db) { return query_integer(db, "SELECT COUNT(*) FROM extracted_frames"); }),
                  hashes_stopped ? 8 : 0);
    }
}

TEST(Workers, ABatchSharesThePoolAndGivesTheRecordsOfSingleUploads) {
    TempDir folder;
    httplib::MultipartFormDataItems items;
    // Widths run from 256 to 336 in steps of 16 and each picture gets its own number, so the items
    // differ and a result put in the wrong place would show.
    for (int i = 0; i < 6; ++i) {
        const std::filesystem::path path = folder.path() / ("photo" + std::to_string(i) + ".jpg");
        write_picture(path, photo_like(256 + 16 * i, 192, i));
        items.push_back(file_part("files", path.filename().string(), file_bytes(path)));
    }
    const auto batch = [&](const TestApp& app) {
        auto client = app.client();
        const auto result = client.Post("/api/analyze/batch", items);
        EXPECT_TRUE(result);
        Json entries = TestApp::json_of(result)["results"];
        // The ids are left out, so items may be stored in another order. The entries are still
        // compared one by one, so their order in the reply has to agree.
        for (Json& entry : entries) entry.erase("id");
        return entries;
    };
    std::shared_ptr<WorkerPool> pool;
    TestApp inside;
    TestApp isolated(all_capabilities(), with_workers(&pool));
    const Json here = batch(inside);
    // Six entries are required first, so that two empty replies do not pass as equal.
    ASSERT_EQ(here.size(), 6u);
    EXPECT_EQ(batch(isolated), here);
}

TEST(Workers, AnUnknownJobAndBadWorkerArgumentsAreRefused) {
    TempDir base;
    Settings settings = settings_for_base(base.path());
    std::ostringstream console;
    const std::shared_ptr<WorkerPool> pool = start_workers(settings, QUILLHAVEN_PROGRAM, {}, console);
    ASSERT_TRUE(pool) << console.str();
    // start_workers has put run_job into the settings. A name that no job has comes back as a
    // failure with a sentence and no record, just as a stopped job would.
    const JobResult result = settings.run_job("nothing_known", Json::object());
    EXPECT_FALSE(result.record);
    EXPECT_EQ(result.failure, "No analysis is called nothing_known.");

    // In turn: nothing at all, one number only, --fault without its value, an unknown option, a
    // fault that names no job, and a word in place of the first and then of the second number.
    const std::vector<std::vector<std::string>> refused = {
        {}, {"1024"}, {"1024", "1", "--fault"}, {"1024", "1", "--other", "abort:x"},
        {"1024", "1", "--fault", "abort"}, {"lots", "1"}, {"1024", "soon"},
    };
    // This runs in the test's own process, so bad arguments must make it return 2 rather than end
    // the program or wait for work.
    for (const std::vector<std::string>& arguments : refused) EXPECT_EQ(run_worker_mode(arguments), 2);
}

}  // namespace
}  // namespace quill
