// Figures for the photo path, printed for bench/photos.sh:
//   single FILE [REPEATS]   ingest of one photo through POST /api/analyze
//   batch FOLDER            ingest of every file of a folder in one POST /api/analyze/batch
//   small FOLDER [WORKER [KEPT]]
//                           every file of a folder as a single upload, one after another on
//                           one keep-alive connection: the service's CPU per upload, then
//                           again with its workers (their CPU beside it) when WORKER, the
//                           program, is given, beside the same digests, hashes and
//                           thumbnail computed in this process; with KEPT, the services'
//                           folders are made in that folder and left for the caller to
//                           remove
//   hashes FILE...          how far the hashes of the reduced decode are from those of a full
//                           decode, and how far pHash moves under JPEG quality 70 and half size
// The service runs in this process on a free port in a temporary base folder
// and curl uploads to it as a browser would, from its own process: wall-clock
// figures cover the whole request (HTTP, digests, metadata, hashes, the row,
// the thumbnail), CPU figures the service's share only.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "app/server.h"
#include "app/workers.h"
#include "ingest/digests.h"
#include "ingest/thumbnail.h"
#include "core/settings.h"
#include "app/startup.h"
#include "media/perceptual_hash.h"
#include "media/picture.h"
#include "ingest/records.h"
#include "util/text_forms.h"

namespace {

using quill::Json;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The whole service on a free port in a temporary base folder.
class BenchService {
public:
    // In a temporary base folder removed with the service, or in `kept_base`,
    // which the caller removes.
    explicit BenchService(const std::string& worker_program = {}, const std::filesystem::path& kept_base = {})
        : base_(kept_base.empty() ? std::filesystem::temp_directory_path() /
                                        ("quillhaven-bench-" + std::to_string(::getpid()))
                                  : kept_base),
          remove_base_(kept_base.empty()) {
        std::filesystem::create_directories(base_);
        settings_ = quill::settings_for_base(base_);
        settings_.port = 0;
        settings_.open_browser = false;
        settings_.capabilities.has_imaging = quill::init_imaging();
        std::ostringstream console;
        std::string error;
        if (!quill::prepare_base(settings_, "/usr/bin:/bin", console, &error)) throw std::runtime_error(error);
        if (!worker_program.empty()) {
            workers_ = quill::start_workers(settings_, worker_program, {}, console);
            if (!workers_) throw std::runtime_error("the workers did not start: " + console.str());
        }
        service_ = quill::bind_service(settings_, &error);
        if (!service_) throw std::runtime_error(error);
        thread_ = std::thread([this] { quill::serve(*service_); });
        while (!service_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BenchService() {
        quill::stop_service(*service_);
        thread_.join();
        std::error_code ignored;
        if (remove_base_) std::filesystem::remove_all(base_, ignored);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(service_->port) + path;
    }

private:
    std::filesystem::path base_;
    bool remove_base_;
    quill::Settings settings_;
    std::shared_ptr<quill::WorkerPool> workers_;
    std::unique_ptr<quill::Service> service_;
    std::thread thread_;
};

// CPU seconds of this process's children: those still running (the
// workers; curl left out), read from /proc, and those already reaped (a
// worker is replaced after its share of jobs), from the process's own usage.
double children_cpu_seconds() {
    rusage reaped{};
    getrusage(RUSAGE_CHILDREN, &reaped);
    const long ticks = sysconf(_SC_CLK_TCK);
    double total = reaped.ru_utime.tv_sec + reaped.ru_stime.tv_sec +
                   (reaped.ru_utime.tv_usec + reaped.ru_stime.tv_usec) / 1e6;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        if (line.find("(curl)") != std::string::npos) continue;  // the client is not the service
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        if (parent != ::getpid()) continue;
        std::string skip;
        for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
        double user = 0, system = 0;
        fields >> user >> system;
        total += (user + system) / static_cast<double>(ticks);
    }
    return total;
}

void print_figure(const char* what, double wall, double cpu) {
    std::cout << what << " wall_s=" << quill::format_fixed(wall, 3) << " cpu_s=" << quill::format_fixed(cpu, 3)
              << std::endl;
}

extern "C" char** environ;

// Uploads with curl, one form part per file; true when the reply is 200.
bool upload_with_curl(const std::string& url, const std::string& field,
                      const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> arguments{"curl", "-s", "-o", "/dev/null", "--fail"};
    for (const auto& file : files) {
        arguments.push_back("-F");
        arguments.push_back(field + "=@" + file.string() + ";type=image/jpeg");
    }
    arguments.push_back(url);
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, pointers.data(), environ) != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int run_single(const std::filesystem::path& file, int repeats) {
    BenchService service;
    for (int run = 0; run < repeats; ++run) {
        const double wall = now_seconds();
        const double cpu = cpu_seconds();
        if (!upload_with_curl(service.url("/api/analyze"), "file", {file})) {
            std::cerr << "upload failed" << std::endl;
            return 1;
        }
        print_figure("single", now_seconds() - wall, cpu_seconds() - cpu);
    }
    return 0;
}

// Single uploads of every file on one keep-alive connection (curl's --next
// reuses it) to a service in `base`; prints its CPU per file, its workers'
// apart. False when an upload fails.
bool measure_uploads(const std::vector<std::filesystem::path>& files, const std::string& worker_program,
                     const std::filesystem::path& base, const char* mode) {
    BenchService service(worker_program, base);
    const std::filesystem::path config = base.string() + ".curl";
    {
        std::ofstream out(config);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0) out << "next\n";
            out << "silent\nfail\noutput = \"/dev/null\"\nform = \"file=@" << files[i].string() << "\"\nurl = \""
                << service.url("/api/analyze") << "\"\n";
        }
    }
    const double wall = now_seconds();
    const double cpu = cpu_seconds();
    const double workers = children_cpu_seconds();
    std::vector<std::string> arguments{"curl", "-K", config.string()};
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, pointers.data(), environ) != 0) return false;
    // The workers' CPU is read while curl still runs its last request's
    // reply out, so read it once curl has ended but before it is reaped.
    siginfo_t info{};
    waitid(P_PID, child, &info, WEXITED | WNOWAIT);
    const double service_cpu = cpu_seconds() - cpu;
    const double worker_cpu = children_cpu_seconds() - workers;
    const double elapsed = now_seconds() - wall;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "an upload failed" << std::endl;
        return false;
    }
    const double count = static_cast<double>(files.size());
    std::cout << "small (" << mode << ") files=" << files.size()
              << " wall_ms_per_file=" << quill::format_fixed(elapsed * 1000 / count, 2)
              << " service_cpu_ms_per_file=" << quill::format_fixed(service_cpu * 1000 / count, 2)
              << " worker_cpu_ms_per_file=" << quill::format_fixed(worker_cpu * 1000 / count, 2)
              << " together=" << quill::format_fixed((service_cpu + worker_cpu) * 1000 / count, 2) << std::endl;
    return true;
}

// The uploads analysed inside the service, then (when WORKER is given) as the
// program runs by default, in its worker processes, then the in-process
// reference. Every stored file stays until all are measured: on a file system
// that looks past recently freed inodes each time it makes a file (ext4
// without a journal), thousands of files removed just before would be paid
// for by the next measurement's uploads. A caller that runs this more than
// once names a folder `kept` to hold them all, and removes it after the last.
int run_small(const std::filesystem::path& folder, const std::string& worker_program,
              const std::filesystem::path& kept) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) return 2;
    const auto bases = (kept.empty() ? std::filesystem::temp_directory_path() : kept) /
                       ("quillhaven-bench-small-" + std::to_string(::getpid()));
    struct RemovedAtEnd {
        std::filesystem::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } removed{kept.empty() ? bases : std::filesystem::path()};
    if (!measure_uploads(files, {}, bases / "in-service", "in the service")) return 1;
    if (!worker_program.empty() && !measure_uploads(files, worker_program, bases / "with-workers", "with workers")) {
        return 1;
    }
    const double count = static_cast<double>(files.size());

    // The same facts computed in this process: digests, four hashes and a thumbnail.
    const auto scratch = bases / "thumbnail";
    // CPU of each stage, the decode being lazy: it is paid by the stage that
    // first reads the pixels (the hashes).
    double stages[4] = {0, 0, 0, 0};
    const auto timed = [&](int stage, const auto& work) {
        const double before = cpu_seconds();
        work();
        stages[stage] += cpu_seconds() - before;
    };
    for (const auto& file : files) {
        timed(0, [&] { quill::digest_file(file); });
        std::optional<vips::VImage> picture;
        timed(1, [&] { picture = quill::decode_still_picture(file, quill::Capabilities{}); });
        timed(2, [&] {
            Json hashes = quill::hashes_record();
            quill::add_picture_hashes(hashes, picture, quill::Capabilities{});
        });
        timed(3, [&] {
            if (picture) quill::write_image_thumbnail(*picture, scratch.string() + ".jpg");
        });
    }
    const auto per_file = [&](double seconds) { return quill::format_fixed(seconds * 1000 / count, 2); };
    std::cout << "small in_process_cpu_ms_per_file=" << per_file(stages[0] + stages[1] + stages[2] + stages[3])
              << " digests=" << per_file(stages[0]) << " open=" << per_file(stages[1])
              << " hashes=" << per_file(stages[2]) << " thumbnail=" << per_file(stages[3]) << std::endl;
    return 0;
}

int run_batch(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    BenchService service;
    const double wall = now_seconds();
    const double cpu = cpu_seconds();
    if (!upload_with_curl(service.url("/api/analyze/batch"), "files", files)) {
        std::cerr << "batch upload failed" << std::endl;
        return 1;
    }
    print_figure("batch", now_seconds() - wall, cpu_seconds() - cpu);
    std::cout << "batch files=" << files.size() << std::endl;
    return 0;
}

// The picture decoded at full size through the program's own loaders, as
// greyscale or RGB: the reference for the reduced decode.
vips::VImage full_picture(const std::filesystem::path& file) {
    quill::PictureHeader header;
    std::string error;
    if (!quill::read_picture_header(file, &header, &error)) throw std::runtime_error(error);
    return quill::hashable_pixels(quill::open_picture(file, header, 1.0));
}

Json full_hashes(const vips::VImage& picture) {
    std::size_t size = 0;
    void* memory = picture.write_to_memory(&size);
    const cv::Mat pixels =
        cv::Mat(picture.height(), picture.width(), picture.bands() == 1 ? CV_8UC1 : CV_8UC3, memory).clone();
    g_free(memory);
    Json hashes = quill::hashes_record();
    if (pixels.channels() == 1) quill::add_hashes_of_grey(hashes, pixels);
    else quill::add_hashes_of_rgb(hashes, pixels);
    return hashes;
}

Json file_hashes(const std::filesystem::path& file) {
    Json hashes = quill::hashes_record();
    quill::add_image_hashes(hashes, file, quill::Capabilities{});
    return hashes;
}

int distance(const Json& first, const Json& second, const char* kind) {
    return quill::hash_distance(first[kind].get<std::string>(), second[kind].get<std::string>()).value_or(-1);
}

int run_hashes(const std::vector<std::filesystem::path>& files) {
    if (!quill::init_imaging()) return 1;
    const auto scratch = std::filesystem::temp_directory_path() / ("quillhaven-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    std::cout << "file reduced_ms full_ms | reduced-vs-full bits p d w a | pHash bits q70 half" << std::endl;
    std::vector<std::pair<std::string, std::string>> phashes;
    for (const auto& file : files) {
        double start = now_seconds();
        const Json reduced = file_hashes(file);
        const double reduced_ms = (now_seconds() - start) * 1000;
        if (reduced["phash"] == "") {
            std::cout << file.filename().string() << " not hashed" << std::endl;
            continue;
        }
        start = now_seconds();
        const vips::VImage picture = full_picture(file).copy_memory();
        const Json full = full_hashes(picture);
        const double full_ms = (now_seconds() - start) * 1000;

        const auto q70 = scratch / "q70.jpg";
        const auto half = scratch / "half.png";
        picture.jpegsave(q70.string().c_str(), vips::VImage::option()->set("Q", 70));
        picture.resize(0.5).pngsave(half.string().c_str());

        std::cout << file.filename().string() << " " << quill::format_fixed(reduced_ms, 0) << " "
                  << quill::format_fixed(full_ms, 0) << " | " << distance(reduced, full, "phash") << " "
                  << distance(reduced, full, "dhash") << " " << distance(reduced, full, "whash") << " "
                  << distance(reduced, full, "ahash") << " | " << distance(reduced, file_hashes(q70), "phash") << " "
                  << distance(reduced, file_hashes(half), "phash") << std::endl;
        phashes.emplace_back(file.filename().string(), reduced["phash"].get<std::string>());
    }
    // Distances between different photos: unrelated ones should be far apart.
    std::vector<std::tuple<int, std::string, std::string>> pairs;
    for (std::size_t i = 0; i < phashes.size(); ++i) {
        for (std::size_t k = i + 1; k < phashes.size(); ++k) {
            const auto bits = quill::hash_distance(phashes[i].second, phashes[k].second);
            if (bits) pairs.emplace_back(*bits, phashes[i].first, phashes[k].first);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    if (!pairs.empty()) {
        std::cout << "pHash distance between different files: " << pairs.size() << " pairs, median "
                  << std::get<0>(pairs[pairs.size() / 2]) << ", 5th percentile "
                  << std::get<0>(pairs[pairs.size() / 20]) << "; closest:" << std::endl;
        for (std::size_t i = 0; i < std::min<std::size_t>(pairs.size(), 12); ++i) {
            std::cout << "  " << std::get<0>(pairs[i]) << " " << std::get<1>(pairs[i]) << " / " << std::get<2>(pairs[i])
                      << std::endl;
        }
    }
    std::filesystem::remove_all(scratch);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 2 && arguments[0] == "single") {
        return run_single(arguments[1], arguments.size() > 2 ? std::stoi(arguments[2]) : 3);
    }
    if (arguments.size() == 2 && arguments[0] == "batch") return run_batch(arguments[1]);
    if (arguments.size() >= 2 && arguments[0] == "small") {
        return run_small(arguments[1], arguments.size() > 2 ? arguments[2] : std::string(),
                         arguments.size() > 3 ? arguments[3] : std::string());
    }
    if (arguments.size() >= 2 && arguments[0] == "hashes") {
        return run_hashes(std::vector<std::filesystem::path>(arguments.begin() + 1, arguments.end()));
    }
    std::cerr << "usage: bench_photo_ingest single FILE [REPEATS] | batch FOLDER | small FOLDER [WORKER [KEPT]] | hashes FILE..." << std::endl;
    return 2;
}
