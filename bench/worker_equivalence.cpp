// Uploads every file of a folder (recursively) to two services in this
// process, one analysing inside the service and one through worker
// processes, and runs a forensic run of each item on both; prints every file
// whose records differ and a count. Figures, not a test: the corpus lives
// outside the project.
//
//   ninja -C build worker_equivalence && build/bench/worker_equivalence ../shared/corpus
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/server.h"
#include "app/startup.h"
#include "app/workers.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using quill::Json;

struct Running {
    quill::Settings settings;
    std::unique_ptr<quill::Service> service;
    std::thread thread;
    std::shared_ptr<quill::WorkerPool> workers;

    ~Running() {
        if (service) quill::stop_service(*service);
        if (thread.joinable()) thread.join();
    }
};

void start(Running& running, const fs::path& base, bool with_workers) {
    fs::create_directories(base);
    running.settings = quill::settings_for_base(base);
    running.settings.capabilities = quill::probe_capabilities(std::cout);
    running.settings.port = 0;
    running.settings.open_browser = false;
    std::ostringstream console;
    std::string error;
    if (!quill::prepare_base(running.settings, "/usr/bin:/bin", console, &error)) throw std::runtime_error(error);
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
    httplib::Client client("127.0.0.1", running.service->port);
    client.set_read_timeout(std::chrono::minutes(20));
    std::ifstream input(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto uploaded =
        client.Post("/api/analyze", httplib::MultipartFormDataItems{{"file", bytes, file.filename().string(), ""}});
    if (!uploaded) return Json{{"upload", "no answer"}};
    Json upload = Json::parse(uploaded->body, nullptr, false);
    if (!upload.is_object() || !upload.contains("id")) return Json{{"status", uploaded->status}, {"body", uploaded->body}};
    const std::string id = std::to_string(upload["id"].get<std::int64_t>());
    upload.erase("id");
    const auto run = client.Post("/api/forensics/run/" + id);
    Json forensic = run ? Json::parse(run->body, nullptr, false) : Json("no answer");
    if (forensic.is_object()) forensic.erase("evidence_id");
    return Json{{"status", uploaded->status}, {"upload", upload}, {"forensics", forensic}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: worker_equivalence FOLDER\n");
        return 2;
    }
    const fs::path base = fs::temp_directory_path() / ("quillhaven-equivalence-" + std::to_string(::getpid()));
    int files = 0;
    int differing = 0;
    {
        Running inside;
        Running isolated;
        start(inside, base / "inside", false);
        start(isolated, base / "workers", true);
        for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (name == "README.md" || name == "SHA256SUMS") continue;
            ++files;
            const Json here = records_of(inside, entry.path());
            const Json there = records_of(isolated, entry.path());
            if (quill::json_text(here) != quill::json_text(there)) {
                ++differing;
                std::printf("DIFFERS %s\n", entry.path().c_str());
            }
        }
    }
    fs::remove_all(base);
    std::printf("%d files, %d with records that differ between the service and its workers\n", files, differing);
    return differing == 0 ? 0 : 1;
}
