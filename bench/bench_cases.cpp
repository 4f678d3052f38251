// Case-management latency on a large case: plants 100,000 evidence rows
// straight into a fresh database, serves it in-process, and prints the time of
// list pages, the dashboard, the timeline and the duplicates search with
// 10,000, 50,000 and 100,000 random pHashes. Prints figures; asserts nothing.
//
//   ./build/bench/bench_cases [rows [folder to keep the case in]]
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/server.h"
#include "core/settings.h"
#include "app/startup.h"
#include "cases/near_duplicates.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace {

using quill::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kMakes[][2] = {
    {"Apple", "iPhone 13"},     {"Apple", "iPhone 15 Pro"},
    {"samsung", "SM-G991B"},    {"Google", "Pixel 7"},
    {"Canon", "Canon EOS 80D"}, {"NIKON CORPORATION", "NIKON D750"},
    {"SONY", "ILCE-7M3"},       {"Xiaomi", ""},
    {"HUAWEI", "ELE-L29"},      {"OnePlus", "LE2123"},
    {"FUJIFILM", "X-T4"},       {"motorola", "moto g(60)"},
};
constexpr const char* kCodecs[] = {"h264", "hevc", "vp9", "av1", "mpeg4"};
constexpr const char* kWords[] = {"harbour",  "meeting", "vehicle",   "night", "market", "rooftop",
                                  "exchange", "station", "warehouse", "party", "beach",  "office"};

std::string hex_text(std::mt19937_64& random, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (char& c : text) c = kDigits[random() % 16];
    return text;
}

// An EXIF-like raw map: ~1.5 KB for most photos, with a long maker note
// (~8 KB, which spills into overflow pages) on one in ten.
std::string metadata_text(std::mt19937_64& random, bool image) {
    Json raw = Json::object();
    const int tags = image ? 40 : 12;
    for (int tag = 0; tag < tags; ++tag) raw["Tag" + std::to_string(tag)] = hex_text(random, 24);
    if (image && random() % 10 == 0) raw["MakerNote"] = hex_text(random, 8000);
    return raw.dump();
}

std::string date_text(std::mt19937_64& random) {
    char text[32];
    std::snprintf(text, sizeof text, "20%02d:%02d:%02d %02d:%02d:%02d", static_cast<int>(15 + random() % 10),
                  static_cast<int>(1 + random() % 12), static_cast<int>(1 + random() % 28),
                  static_cast<int>(random() % 24), static_cast<int>(random() % 60), static_cast<int>(random() % 60));
    return text;
}

void plant_case(const quill::Settings& settings, int rows) {
    std::mt19937_64 random(42);
    quill::get_db(settings.db_path, quill::Access::write, [&](quill::Db& db) {
        for (int suspect = 0; suspect < 50; ++suspect) {
            quill::execute(db, "INSERT INTO suspects (name, created_at, updated_at) VALUES (?, ?, ?)",
                           "Suspect " + std::to_string(suspect), quill::timestamp_now(), quill::timestamp_now());
        }
        SQLite::Statement insert(
            db,
            "INSERT INTO evidence (file_path, file_name, file_size, media_type, mime_type, width, height, duration, "
            "fps, codec, md5, sha256, has_exif, has_gps, gps_lat, gps_lon, camera_make, camera_model, "
            "original_date, modify_date, creation_date, metadata_json, stripping_detected, stripping_indicators, "
            "suspect_id, tags, notes, added_at) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
        std::string previous_sha;
        for (int row = 0; row < rows; ++row) {
            const unsigned kind = random() % 100;
            const bool image = kind < 60;
            const bool video = kind >= 60 && kind < 95;
            const std::string type = image ? "image" : video ? "video" : "other";
            const std::string name = (image   ? "IMG_"
                                      : video ? "VID_"
                                              : "DOC_") +
                                     std::to_string(row) +
                                     (image   ? ".jpg"
                                      : video ? ".mp4"
                                              : ".pdf");
            const bool gps = image && random() % 10 < 4;
            const auto& camera = kMakes[random() % std::size(kMakes)];
            const bool has_camera = image && random() % 10 < 7;
            std::string sha = hex_text(random, 64);
            if (!previous_sha.empty() && random() % 100 == 0) sha = previous_sha;  // an exact duplicate now and then
            previous_sha = sha;
            // The first 20 rows of every thousand came in one import and share its added_at.
            const int slot = row % 1000 < 20 ? row - row % 1000 : row;
            const auto added = start + std::chrono::seconds(std::int64_t{slot} * 300);
            const Json values[] = {
                quill::format_name_stamp(added, false) + "_" + name,
                name,
                static_cast<std::int64_t>(100000 + random() % 50000000),
                type,
                image   ? "image/jpeg"
                : video ? "video/mp4"
                        : "application/pdf",
                image   ? 4032
                : video ? 1920
                        : 0,
                image   ? 3024
                : video ? 1080
                        : 0,
                video ? static_cast<double>(random() % 600000) / 1000.0 : 0.0,
                video ? 29.97 : 0.0,
                video ? kCodecs[random() % std::size(kCodecs)] : "",
                hex_text(random, 32),
                sha,
                image ? 1 : 0,
                gps ? 1 : 0,
                gps ? Json(51.0 + static_cast<double>(random() % 100000) / 100000.0) : Json(),
                gps ? Json(-0.5 + static_cast<double>(random() % 100000) / 100000.0) : Json(),
                has_camera ? camera[0] : "",
                has_camera ? camera[1] : "",
                image && random() % 10 < 8 ? date_text(random) : "",
                image && random() % 10 < 5 ? date_text(random) : "",
                video && random() % 10 < 6 ? "20" + date_text(random).substr(2, 8) + "T12:00:00.000000Z" : "",
                type == "other" ? "{}" : metadata_text(random, image),
                random() % 10 < 3 ? 1 : 0,
                "[]",
                random() % 10 < 3 ? Json(static_cast<std::int64_t>(1 + random() % 50)) : Json(),
                random() % 5 == 0 ? std::string(kWords[random() % std::size(kWords)]) : "",
                random() % 10 == 0 ? "Seen near the " + std::string(kWords[random() % std::size(kWords)]) + "." : "",
                quill::format_timestamp(added),
            };
            int index = 1;
            for (const Json& value : values) quill::bind_value(insert, index++, value);
            insert.exec();
            insert.reset();
        }
    });
}

// Gives `count` rows (spread over the case) a random pHash and every other
// row none; one in a hundred is a light variant of an earlier one.
void set_phashes(const quill::Settings& settings, int rows, int count) {
    std::mt19937_64 random(7);
    std::vector<int> chosen(rows);
    for (int i = 0; i < rows; ++i) chosen[i] = i + 1;
    std::shuffle(chosen.begin(), chosen.end(), random);
    chosen.resize(count);
    quill::get_db(settings.db_path, quill::Access::write, [&](quill::Db& db) {
        quill::execute(db, "UPDATE evidence SET phash = ''");
        SQLite::Statement update(db, "UPDATE evidence SET phash = ? WHERE id = ?");
        std::vector<std::uint64_t> made;
        for (int id : chosen) {
            std::uint64_t value = random();
            if (!made.empty() && random() % 100 == 0) {
                value = made[random() % made.size()];
                for (int flip = 1 + random() % 8; flip > 0; --flip) value ^= std::uint64_t{1} << (random() % 64);
            }
            made.push_back(value);
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
            quill::bind_all(update, std::string(text), static_cast<std::int64_t>(id));
            update.exec();
            update.reset();
        }
    });
}

struct Timing {
    double median_ms;
    double max_ms;
    double median_cpu_ms;
    std::size_t bytes;
};

// CPU time of the whole process (the serving thread and the client): a
// figure that a busy machine does not inflate the way it does wall time.
double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Timing time_get(httplib::Client& client, const std::string& path, int runs) {
    std::vector<double> times;
    std::vector<double> cpu_times;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        const double cpu_begin = process_cpu_ms();
        const auto begin = Clock::now();
        auto result = client.Get(path);
        const auto end = Clock::now();
        cpu_times.push_back(process_cpu_ms() - cpu_begin);
        if (!result || result->status != 200) {
            std::cerr << "GET " << path << " failed\n";
            return {0, 0, 0, 0};
        }
        bytes = result->body.size();
        times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu_times.begin(), cpu_times.end());
    return {times[times.size() / 2], times.back(), cpu_times[cpu_times.size() / 2], bytes};
}

void report(const std::string& label, const Timing& timing) {
    std::printf("%-44s median %8.1f ms  max %8.1f ms  cpu %8.1f ms  %10zu bytes\n", label.c_str(), timing.median_ms,
                timing.max_ms, timing.median_cpu_ms, timing.bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const bool keep = argc > 2;
    const auto base = keep
                          ? std::filesystem::path(argv[2])
                          : std::filesystem::temp_directory_path() / ("quillhaven-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base);

    quill::Settings settings = quill::settings_for_base(base);
    settings.port = 0;
    settings.open_browser = false;
    std::ostringstream console;
    std::string error;
    if (!quill::prepare_base(settings, "", console, &error)) {
        std::cerr << error << "\n";
        return 1;
    }

    auto begin = Clock::now();
    if (!keep || !std::filesystem::exists(base / "planted")) {
        plant_case(settings, rows);
        std::ofstream(base / "planted") << rows;
    }
    std::printf("planted %d evidence rows in %.1f s (database %.0f MB)\n", rows,
                std::chrono::duration<double>(Clock::now() - begin).count(),
                static_cast<double>(std::filesystem::file_size(settings.db_path)) / 1e6);

    auto service = quill::bind_service(settings, &error);
    if (!service) {
        std::cerr << error << "\n";
        return 1;
    }
    std::thread server([&] { quill::serve(*service); });
    while (!service->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httplib::Client client("127.0.0.1", service->port);
    client.set_read_timeout(std::chrono::seconds(600));

    const std::string only = argc > 3 ? argv[3] : "";
    auto wanted = [&](const std::string& label) { return only.empty() || label.rfind(only, 0) == 0; };
    const int last_page = (rows + 49) / 50;
    struct Probe {
        std::string label;
        std::string path;
        int runs;
    };
    const Probe probes[] = {
        {"list: first page", "/api/evidence", 9},
        {"list: late page " + std::to_string(last_page - 1), "/api/evidence?page=" + std::to_string(last_page - 1), 9},
        {"list: search q=warehouse", "/api/evidence?q=warehouse", 9},
        {"list: search q=IMG_4242", "/api/evidence?q=IMG_4242", 9},
        {"list: search q=nothing-matches", "/api/evidence?q=nothing-matches", 9},
        {"list: search q=_ page 1000", "/api/evidence?q=_&page=1000", 9},
        {"list: media_type=image&has_gps=1&page=3", "/api/evidence?media_type=image&has_gps=1&page=3", 9},
        {"list: suspect_id=7&stripped=1", "/api/evidence?suspect_id=7&stripped=1", 9},
        {"dashboard", "/api/dashboard", 9},
        {"gps", "/api/gps", 3},
        {"timeline", "/api/timeline", 3},
    };
    for (const Probe& probe : probes) {
        if (wanted(probe.label)) report(probe.label, time_get(client, probe.path, probe.runs));
    }

    // The pair search by itself, on random 64-bit pHashes.
    for (int count : {10000, 50000, 100000}) {
        if (!wanted("near")) break;
        std::mt19937_64 random(11);
        std::vector<std::optional<std::string>> phashes;
        for (int i = 0; i < count; ++i) {
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
            phashes.emplace_back(text);
        }
        const double cpu_begin = process_cpu_ms();
        const auto started = Clock::now();
        const std::size_t pairs = quill::find_near_pairs(phashes).size();
        std::printf("%-44s wall %8.1f ms  cpu %8.1f ms  %zu pairs\n",
                    ("near pair search alone: " + std::to_string(count)).c_str(),
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
                    process_cpu_ms() - cpu_begin, pairs);
    }

    for (int count : {10000, 50000, 100000}) {
        if (count > rows || !wanted("duplicates")) break;
        set_phashes(settings, rows, count);
        report("duplicates: " + std::to_string(count) + " pHashes", time_get(client, "/api/duplicates", 5));
    }

    if (wanted("delete")) {
        std::vector<double> times;
        for (int id = 1000; id < 1005; ++id) {
            const auto started = Clock::now();
            auto result = client.Delete("/api/evidence/" + std::to_string(id));
            if (!result || result->status != 200) std::cerr << "DELETE failed\n";
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%-44s median %8.1f ms  max %8.1f ms\n", "delete one item", times[2], times.back());
    }

    quill::stop_service(*service);
    server.join();
    if (!keep) std::filesystem::remove_all(base);
    return 0;
}
