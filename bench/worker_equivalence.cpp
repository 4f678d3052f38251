// Uploads every file of a folder (recursively) to two services in this
// process, one analysing inside the service and one through worker
// processes, and runs a forensic run of each item on both; prints every file
// whose records differ and a count. Then times, side by side, a 24-megapixel
// JPEG's upload and a batch of 200 photos on both. Figures, not a test: the
// corpus lives outside the project.
//
//   ninja -C build worker_equivalence && build/bench/worker_equivalence ../shared/corpus
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/server.h"
#include "app/startup.h"
#include "app/workers.h"
#include "core/json.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

namespace fs = std::filesystem;
using quill::Json;

// One service with its settings, thread and optional workers. The thread holds a reference to this
// object, so it must stay in place while the service runs.
struct Running {
    quill::Settings settings;
    std::unique_ptr<quill::Service> service;
    std::thread thread;
    std::shared_ptr<quill::WorkerPool> workers;

    // Stopping comes first, since the join waits for serve to return; a thread still joinable when
    // destroyed would end the program. Both checks let an object be destroyed after start threw
    // halfway, with no service or no thread yet.
    ~Running() {
        if (service) quill::stop_service(*service);
        if (thread.joinable()) thread.join();
    }
};

void start(Running& running, const fs::path& base, bool with_workers) {
    fs::create_directories(base);
    running.settings = quill::settings_for_base(base);
    running.settings.capabilities = quill::probe_capabilities(std::cout);
    // Port 0 lets the system choose a free port, so both services can listen in one process. The
    // port to connect to is then read from service->port, not from the settings.
    running.settings.port = 0;
    running.settings.open_browser = false;
    std::ostringstream console;
    std::string error;
    if (!quill::prepare_base(running.settings, "/usr/bin:/bin", console, &error)) throw std::runtime_error(error);
    // The workers are started after the base folder is prepared and before the service is bound
    // and its thread begins.
    if (with_workers) {
        running.workers = quill::start_workers(running.settings, QUILLHAVEN_PROGRAM, {}, std::cout);
        if (!running.workers) throw std::runtime_error("no workers");
    }
    running.service = quill::bind_service(running.settings, &error);
    if (!running.service) throw std::runtime_error(error);
    running.thread = std::thread([&running] { quill::serve(*running.service); });
    while (!running.service->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The reply of an upload and of a forensic run of its item, without what
// differs by case (ids, times, stored names).
Json records_of(const Running& running, const fs::path& file) {
    // A new connection for each file. The long read timeout leaves room for a forensic run, whose
    // request is waited for here.
    httplib::Client client("127.0.0.1", running.service->port);
    client.set_read_timeout(std::chrono::minutes(20));
    std::ifstream input(file, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration. The whole file is held in memory.
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto uploaded =
        client.Post("/api/analyze", httplib::MultipartFormDataItems{{"file", bytes, file.filename().string(), ""}});
    if (!uploaded) return Json{{"upload", "no answer"}};
    // With exceptions off, a body that is not JSON becomes a discarded value, which is no object.
    // Such a reply, or one without an id, is compared by its status and raw body, and no forensic
    // run is made.
    Json upload = Json::parse(uploaded->body, nullptr, false);
    if (!upload.is_object() || !upload.contains("id")) return Json{{"status", uploaded->status}, {"body", uploaded->body}};
    // The id is needed for the forensic request, so it is read before it is erased from the
    // record.
    const std::string id = std::to_string(upload["id"].get<std::int64_t>());
    upload.erase("id");
    const auto run = client.Post("/api/forensics/run/" + id);
    Json forensic = run ? Json::parse(run->body, nullptr, false) : Json("no answer");
    if (forensic.is_object()) forensic.erase("evidence_id");
    // The upload's status is part of the record, so equal bodies with different statuses still
    // count as a difference.
    return Json{{"status", uploaded->status}, {"upload", upload}, {"forensics", forensic}};
}

// A photo-like JPEG of the given size.
std::string jpeg_of(int width, int height, int seed) {
    // The seed sets only the blur, not the noise, which comes from OpenCV's own generator. Sigma
    // runs from 3 to 7: seed 7 gives 3 + 7 % 5 = 5. The empty kernel size makes OpenCV derive it
    // from sigma.
    cv::Mat pixels(height, width, CV_8UC3);
    cv::randu(pixels, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(pixels, pixels, cv::Size(0, 0), 3 + seed % 5);
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", pixels, bytes, {cv::IMWRITE_JPEG_QUALITY, 92});
    return std::string(bytes.begin(), bytes.end());
}

double seconds_for(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void time_both(Running& inside, Running& isolated) {
    // 6000 x 4000 is 24 million pixels. All pictures are made before any clock starts, so encoding
    // them is in no figure.
    const std::string large = jpeg_of(6000, 4000, 1);
    std::vector<std::string> batch;
    for (int i = 0; i < 200; ++i) batch.push_back(jpeg_of(1024, 768, i));
    auto one = [&](Running& running) {
        httplib::Client client("127.0.0.1", running.service->port);
        client.set_read_timeout(std::chrono::minutes(10));
        client.Post("/api/analyze", httplib::MultipartFormDataItems{{"file", large, "large.jpg", "image/jpeg"}});
    };
    auto many = [&](Running& running) {
        httplib::Client client("127.0.0.1", running.service->port);
        client.set_read_timeout(std::chrono::minutes(10));
        httplib::MultipartFormDataItems items;
        // Copying the photos into the form happens inside the timed call, alike for both services.
        for (std::size_t i = 0; i < batch.size(); ++i)
            items.push_back({"files", batch[i], "photo" + std::to_string(i) + ".jpg", "image/jpeg"});
        client.Post("/api/analyze/batch", items);
    };
    one(inside);  // warm both
    one(isolated);
    // A start value far above any real run, so the first round replaces it. The rounds alternate
    // between the services, and the smallest time is kept as the one least disturbed by other
    // load.
    double large_inside = 1e9, large_workers = 1e9;
    for (int round = 0; round < 3; ++round) {
        large_inside = std::min(large_inside, seconds_for([&] { one(inside); }));
        large_workers = std::min(large_workers, seconds_for([&] { one(isolated); }));
    }
    // The batch is timed once on each service, without repeats.
    const double batch_inside = seconds_for([&] { many(inside); });
    const double batch_workers = seconds_for([&] { many(isolated); });
    std::printf("%-34s %10s %10s %8s\n", "", "inside", "workers", "ratio");
    // A ratio above 1 means the workers took longer: 0.8 s inside and 1.0 s with workers print
    // 1.25x.
    std::printf("%-34s %9.3fs %9.3fs %7.2fx\n", "24-megapixel JPEG (best of 3)", large_inside, large_workers,
                large_workers / large_inside);
    std::printf("%-34s %9.3fs %9.3fs %7.2fx\n", "batch of 200 photos (1024x768)", batch_inside, batch_workers,
                batch_workers / batch_inside);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: worker_equivalence FOLDER\n");
        return 2;
    }
    // The process id keeps the folders of two runs at the same time apart.
    const fs::path base = fs::temp_directory_path() / ("quillhaven-equivalence-" + std::to_string(::getpid()));
    int files = 0;
    int differing = 0;
    {
        // Both live in this inner block so that their destructors stop the services before the
        // base folder is removed below.
        Running inside;
        Running isolated;
        start(inside, base / "inside", false);
        start(isolated, base / "workers", true);
        for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            // Matched by file name alone, so these are skipped in subfolders too and not counted.
            if (name == "README.md" || name == "SHA256SUMS") continue;
            ++files;
            // One service answers fully before the other is asked, so they do not compete over a
            // file.
            const Json here = records_of(inside, entry.path());
            const Json there = records_of(isolated, entry.path());
            if (quill::json_text(here) != quill::json_text(there)) {
                ++differing;
                std::printf("DIFFERS %s\n", entry.path().c_str());
            }
        }
        std::printf("%d files, %d with records that differ between the service and its workers\n", files, differing);
        // The timings use the same two services, which by now hold the items of the whole corpus.
        time_both(inside, isolated);
    }
    fs::remove_all(base);
    // Only differing records make the exit status 1; the timings have no say, and a folder without
    // files gives 0.
    return differing == 0 ? 0 : 1;
}
