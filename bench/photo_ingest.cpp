// Figures for the photo path, printed for bench/photos.sh:
//   single FILE [REPEATS]   ingest of one photo through POST /api/analyze
//   batch FOLDER            ingest of every file of a folder in one POST /api/analyze/batch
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
#include <vector>

#include "app/server.h"
#include "app/settings.h"
#include "app/startup.h"
#include "ingest/perceptual_hash.h"
#include "ingest/picture.h"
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
    BenchService() {
        base_ = std::filesystem::temp_directory_path() / ("quillhaven-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(base_);
        settings_ = quill::settings_for_base(base_);
        settings_.port = 0;
        settings_.open_browser = false;
        settings_.capabilities.has_imaging = quill::init_imaging();
        std::ostringstream console;
        std::string error;
        if (!quill::prepare_base(settings_, "/usr/bin:/bin", console, &error)) throw std::runtime_error(error);
        service_ = quill::bind_service(settings_, &error);
        if (!service_) throw std::runtime_error(error);
        thread_ = std::thread([this] { quill::serve(*service_); });
        while (!service_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BenchService() {
        quill::stop_service(*service_);
        thread_.join();
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(service_->port) + path;
    }

private:
    std::filesystem::path base_;
    quill::Settings settings_;
    std::unique_ptr<quill::Service> service_;
    std::thread thread_;
};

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

cv::Mat full_rgb(const std::filesystem::path& file) {
    vips::VImage picture = vips::VImage::new_from_file(file.string().c_str());
    if (picture.has_alpha()) picture = picture.extract_band(0, vips::VImage::option()->set("n", picture.bands() - 1));
    if (picture.bands() == 1) picture = picture.bandjoin({picture, picture});
    picture = picture.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    void* memory = picture.write_to_memory(&size);
    cv::Mat rgb = cv::Mat(picture.height(), picture.width(), CV_8UC3, memory).clone();
    g_free(memory);
    return rgb;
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
    for (const auto& file : files) {
        double start = now_seconds();
        const Json reduced = file_hashes(file);
        const double reduced_ms = (now_seconds() - start) * 1000;
        if (reduced["phash"] == "") {
            std::cout << file.filename().string() << " not hashed" << std::endl;
            continue;
        }
        start = now_seconds();
        Json full = quill::hashes_record();
        quill::add_hashes_of_rgb(full, full_rgb(file));
        const double full_ms = (now_seconds() - start) * 1000;

        const vips::VImage picture = vips::VImage::new_from_file(file.string().c_str());
        const auto q70 = scratch / "q70.jpg";
        const auto half = scratch / "half.png";
        picture.jpegsave(q70.string().c_str(), vips::VImage::option()->set("Q", 70));
        picture.resize(0.5).pngsave(half.string().c_str());

        std::cout << file.filename().string() << " " << quill::format_fixed(reduced_ms, 0) << " "
                  << quill::format_fixed(full_ms, 0) << " | " << distance(reduced, full, "phash") << " "
                  << distance(reduced, full, "dhash") << " " << distance(reduced, full, "whash") << " "
                  << distance(reduced, full, "ahash") << " | " << distance(reduced, file_hashes(q70), "phash") << " "
                  << distance(reduced, file_hashes(half), "phash") << std::endl;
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
    if (arguments.size() >= 2 && arguments[0] == "hashes") {
        return run_hashes(std::vector<std::filesystem::path>(arguments.begin() + 1, arguments.end()));
    }
    std::cerr << "usage: bench_photo_ingest single FILE [REPEATS] | batch FOLDER | hashes FILE..." << std::endl;
    return 2;
}
