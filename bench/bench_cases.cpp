// Case-management latency on a large case: plants evidence rows (100,000
// unless told) straight into a fresh database in one transaction, times a
// start-up on it, serves it in-process, and prints the time of list pages at
// the front and deep in the case, searches, the dashboard, the map, the
// timeline and the duplicates search with a tenth and all of the rows holding
// a random pHash. Beside each figure stands the same SQL run through the
// sqlite3 command-line program on the same file, and after it the peak
// resident memory of this process (service and client) so far. Then the
// replies of every row (the map, the timeline, the whole list), and the
// duplicates after each change of pHashes, are asked of the service running
// alone in a child process, and beside their time stands that process' peak
// resident memory while it answered. Prints figures; asserts nothing.
//
//   ./build/bench/bench_cases [rows [folder to keep the case in [label prefix]]]
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/server.h"
#include "core/settings.h"
#include "app/startup.h"
#include "cases/near_duplicates.h"
#include "store/db.h"
#include "store/timeline_terms.h"
#include "util/child_process.h"
#include "util/text_forms.h"

namespace {

using quill::Json;
using Clock = std::chrono::steady_clock;

// The model may be empty, as in the Xiaomi pair, so some rows carry a make without a model.
constexpr const char* kMakes[][2] = {
    {"Apple", "iPhone 13"},     {"Apple", "iPhone 15 Pro"},
    {"samsung", "SM-G991B"},    {"Google", "Pixel 7"},
    {"Canon", "Canon EOS 80D"}, {"NIKON CORPORATION", "NIKON D750"},
    {"SONY", "ILCE-7M3"},       {"Xiaomi", ""},
    {"HUAWEI", "ELE-L29"},      {"OnePlus", "LE2123"},
    {"FUJIFILM", "X-T4"},       {"motorola", "moto g(60)"},
};
constexpr const char* kCodecs[] = {"h264", "hevc", "vp9", "av1", "mpeg4"};
// These words fill tags and notes, and the search probes lean on them: "warehouse" is one of them,
// and "ar" sits in "harbour", "market", "warehouse" and "party" as well as in the "near" of every
// planted note.
constexpr const char* kWords[] = {"harbour",  "meeting", "vehicle",   "night", "market", "rooftop",
                                  "exchange", "station", "warehouse", "party", "beach",  "office"};

// Takes one draw of the generator per digit, so changing a length shifts every value drawn
// afterwards.
std::string hex_text(std::mt19937_64& random, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (char& c : text) c = kDigits[random() % 16];
    return text;
}

// An EXIF-like raw map: ~1.5 KB for most photos, with a long maker note
// (~8 KB, which spills into overflow pages) on one in ten.
std::string metadata_text(std::mt19937_64& random, bool image) {
    // Forty tags of 24 digits come to about 1,400 bytes of JSON with their names and quotes. The
    // test for the maker note draws a number only for images, as && stops early for the rest.
    Json raw = Json::object();
    const int tags = image ? 40 : 12;
    for (int tag = 0; tag < tags; ++tag) raw["Tag" + std::to_string(tag)] = hex_text(random, 24);
    if (image && random() % 10 == 0) raw["MakerNote"] = hex_text(random, 8000);
    return raw.dump();
}

std::string date_text(std::mt19937_64& random) {
    char text[32];
    // Gives the colon form of EXIF, such as "2019:03:07 14:05:09", with years from 2015 to 2024.
    // Days stop at 28 so that the date exists in every month.
    std::snprintf(text, sizeof text, "20%02d:%02d:%02d %02d:%02d:%02d", static_cast<int>(15 + random() % 10),
                  static_cast<int>(1 + random() % 12), static_cast<int>(1 + random() % 28),
                  static_cast<int>(random() % 24), static_cast<int>(random() % 60), static_cast<int>(random() % 60));
    return text;
}

// Needs the tables to exist already, which is why main calls prepare_base first. The fixed seed
// keeps the mix of rows alike from run to run, while added_at follows the clock.
void plant_case(const quill::Settings& settings, int rows) {
    std::mt19937_64 random(42);
    quill::get_db(settings.db_path, quill::Access::write, [&](quill::Db& db) {
        // The suspects go in first because the evidence rows below point at ids 1 to 50, which
        // counts on a suspects table that starts empty.
        for (int suspect = 0; suspect < 50; ++suspect) {
            quill::execute(db, "INSERT INTO suspects (name, created_at, updated_at) VALUES (?, ?, ?)",
                           "Suspect " + std::to_string(suspect), quill::timestamp_now(), quill::timestamp_now());
        }
        // One prepared statement serves every row. The 28 columns must stay in the same order as
        // the values array below, since binding goes by position alone. The phash column is not
        // among them; set_phashes fills it later.
        SQLite::Statement insert(
            db,
            "INSERT INTO evidence (file_path, file_name, file_size, media_type, mime_type, width, height, duration, "
            "fps, codec, md5, sha256, has_exif, has_gps, gps_lat, gps_lon, camera_make, camera_model, "
            "original_date, modify_date, creation_date, metadata_json, stripping_detected, stripping_indicators, "
            "suspect_id, tags, notes, added_at) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Rows lie 300 seconds apart from a year ago onwards, so 105,120 rows fill the year. The
        // default 100,000 end about 18 days before now, and a larger case runs on into future
        // dates.
        const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
        std::string previous_sha;
        for (int row = 0; row < rows; ++row) {
            // Splits the rows into about 60% images, 35% videos and 5% other files: a kind of 59
            // is an image, 60 a video and 95 a document.
            const unsigned kind = random() % 100;
            const bool image = kind < 60;
            const bool video = kind >= 60 && kind < 95;
            const std::string type = image ? "image" : video ? "video" : "other";
            // The row number makes each name unique. A search for IMG_4242 therefore finds row
            // 4242 and, in a case of 100,000 rows, also 42420 to 42429, as far as those rows are
            // images.
            const std::string name = (image   ? "IMG_"
                                      : video ? "VID_"
                                              : "DOC_") +
                                     std::to_string(row) +
                                     (image   ? ".jpg"
                                      : video ? ".mp4"
                                              : ".pdf");
            // Four in ten images get a position, which is about 24% of all rows.
            const bool gps = image && random() % 10 < 4;
            const auto& camera = kMakes[random() % std::size(kMakes)];
            const bool has_camera = image && random() % 10 < 7;
            std::string sha = hex_text(random, 64);
            if (!previous_sha.empty() && random() % 100 == 0) sha = previous_sha;  // an exact duplicate now and then
            // Keeping the copied hash here lets a run of duplicates grow past two rows. The md5 is
            // drawn separately, so rows that share a sha256 still differ in md5.
            previous_sha = sha;
            // The first 20 rows of every thousand came in one import and share its added_at.
            const int slot = row % 1000 < 20 ? row - row % 1000 : row;
            // Row 2007 falls back to slot 2000 and shares its time, while row 2020 keeps its own.
            // The product is taken in 64 bits because slot times 300 outgrows a 32-bit int beyond
            // about 7.1 million rows.
            const auto added = start + std::chrono::seconds(std::int64_t{slot} * 300);
            // A braced list is evaluated from left to right, so the draws happen in the order
            // written. Adding, removing or moving one changes every later value of the case, and
            // figures from before and after no longer describe the same data.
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
            // SQLite numbers its parameters from 1, not 0.
            int index = 1;
            for (const Json& value : values) quill::bind_value(insert, index++, value);
            insert.exec();
            // A statement that has been run must be reset before it takes new values. The old
            // bindings outlive the reset, but each row binds all of them again.
            insert.reset();
        }
    });
}

// Gives `count` rows (spread over the case) a random pHash and every other
// row none; one in a hundred is a light variant of an earlier one.
void set_phashes(const quill::Settings& settings, int rows, int count) {
    // The same rows and count choose the same ids and the same values each time, so figures for
    // the duplicates can be compared between runs.
    std::mt19937_64 random(7);
    std::vector<int> chosen(rows);
    // Counts on the planted rows having the ids 1 to rows, as they do in a table filled from
    // empty.
    for (int i = 0; i < rows; ++i) chosen[i] = i + 1;
    std::shuffle(chosen.begin(), chosen.end(), random);
    // Count must not exceed rows: a longer list would be padded with id 0, which is no planted
    // row.
    chosen.resize(count);
    quill::get_db(settings.db_path, quill::Access::write, [&](quill::Db& db) {
        // Clears what an earlier call left, so that exactly the chosen rows hold a pHash
        // afterwards. It shares the callback with the updates below.
        quill::execute(db, "UPDATE evidence SET phash = ''");
        SQLite::Statement update(db, "UPDATE evidence SET phash = ? WHERE id = ?");
        std::vector<std::uint64_t> made;
        for (int id : chosen) {
            std::uint64_t value = random();
            // The first value has nothing earlier to vary. A variant flips one to eight bits
            // picked independently, so the same bit may be hit twice and the distance can come out
            // smaller than the number of flips, even zero.
            if (!made.empty() && random() % 100 == 0) {
                value = made[random() % made.size()];
                for (int flip = 1 + random() % 8; flip > 0; --flip) value ^= std::uint64_t{1} << (random() % 64);
            }
            // Variants are kept too, so a later one may start from a variant and build a chain of
            // near values.
            made.push_back(value);
            // Sixteen hex digits and the closing null. The zero padding keeps every pHash at full
            // width, so 255 becomes fourteen zeros followed by "ff".
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
            quill::bind_all(update, std::string(text), static_cast<std::int64_t>(id));
            update.exec();
            update.reset();
        }
    });
}

// The figures of one probe. All four are zero when a request failed; time_streamed_get has a
// single run and puts its time in both the median and the maximum.
struct Timing {
    double median_ms;
    double max_ms;
    double median_cpu_ms;
    std::size_t bytes;
};

// CPU time of the whole process (the serving thread and the client): a
// figure that a busy machine does not inflate the way it does wall time.
double process_cpu_ms() {
    // RUSAGE_SELF adds up all threads of this process but leaves out its children, so neither the
    // sqlite3 runs nor the service apart count here.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds become milliseconds: 2 s and 500,000 µs give 2,500.
    auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Needs at least one run, because the median and the maximum are read from the sorted lists
// without a check for empty ones.
Timing time_get(httplib::Client& client, const std::string& path, int runs) {
    std::vector<double> times;
    std::vector<double> cpu_times;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        // The CPU reading encloses the wall clock readings, so the cost of getrusage stays out of
        // the wall time.
        const double cpu_begin = process_cpu_ms();
        const auto begin = Clock::now();
        auto result = client.Get(path);
        const auto end = Clock::now();
        cpu_times.push_back(process_cpu_ms() - cpu_begin);
        // One failed run gives up the whole probe, since a median over a mix of answers and errors
        // would mean nothing.
        if (!result || result->status != 200) {
            std::cerr << "GET " << path << " failed\n";
            return {0, 0, 0, 0};
        }
        bytes = result->body.size();
        times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu_times.begin(), cpu_times.end());
    // With nine runs the median is the fifth value, with three the second. Wall and CPU times are
    // sorted apart, so the two medians may come from different runs.
    return {times[times.size() / 2], times.back(), cpu_times[cpu_times.size() / 2], bytes};
}

// Linux gives ru_maxrss in KiB. It is a high-water mark that does not fall, so a probe that needs
// little memory still shows the peak of a hungrier one before it.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The statements run through the sqlite3 program on the same database file,
// each timed by its ".timer"; the median over `runs` of their summed real
// times. Output goes to a file that is thrown away. -1 when sqlite3 is missing.
double sqlite3_ms(const std::filesystem::path& db_path, const std::vector<std::string>& statements, int runs) {
    if (statements.empty()) return -1;
    const auto folder = db_path.parent_path();
    const auto script_path = folder / "bench-sqlite3.sql";
    const auto output_path = folder / "bench-sqlite3.out";
    {
        // The stream lives in a block of its own so that it is flushed and closed before sqlite3
        // reads the script.
        std::ofstream script(script_path);
        script << ".timer on\n";
        for (const std::string& statement : statements) script << statement << ";\n";
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        // Opened again for each run because sqlite3 reads the file to its end and would find
        // nothing on the same descriptor the next time.
        const int input = ::open(script_path.c_str(), O_RDONLY | O_CLOEXEC);
        // O_TRUNC drops the previous run's output. Without it, leftover timer lines could be added
        // to this run's total.
        const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        quill::ChildSetup setup;
        setup.input = input;
        setup.output = output;
        const quill::ChildResult result =
            quill::run_child_process("sqlite3", {"sqlite3", "-batch", db_path.string()}, std::chrono::minutes(10), setup);
        ::close(input);
        ::close(output);
        // A program that could not be run, did not exit by itself or returned an error makes the
        // whole figure -1, even after good runs.
        if (result.outcome != quill::ChildOutcome::exited || result.exit_code != 0) return -1;
        std::ifstream lines(output_path);
        double total = 0;
        std::string line;
        while (std::getline(lines, line)) {
            // The timer prints one such line per statement, and the 15 skipped characters are the
            // length of the searched text. "Run Time: real 0.012 user ..." adds 12 ms, as atof
            // stops at the blank after the number.
            const auto at = line.find("Run Time: real ");
            if (at != std::string::npos) total += std::atof(line.c_str() + at + 15) * 1000.0;
        }
        times.push_back(total);
    }
    std::filesystem::remove(script_path);
    std::filesystem::remove(output_path);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const std::string& label, const Timing& timing, double sqlite3_time) {
    std::printf("%-44s median %8.1f ms  max %8.1f ms  cpu %8.1f ms  %10zu bytes  sqlite3 %8.1f ms  peak RSS %6.0f MiB\n",
                label.c_str(), timing.median_ms, timing.max_ms, timing.median_cpu_ms, timing.bytes, sqlite3_time,
                peak_rss_mib());
    // Flushed so that each line shows as soon as its probe ends, even when the output goes to a
    // file or a pipe.
    std::fflush(stdout);
}

// A row's timeline day, as the service writes it.
#define kDayKey QUILL_DAY_KEY_OF(QUILL_SORT_DATE_OF(""))

// The list's statements as the sqlite3 program can run them: the count and
// the page, with the search written out in plain LIKE terms.
std::vector<std::string> list_sql(const std::string& where, std::int64_t offset) {
    // The condition is either empty or starts with a blank, as it is glued straight onto the table
    // name. Ordering by id as well settles the order of the rows that share an added_at; 50 is the
    // page size.
    return {"SELECT COUNT(*) FROM evidence" + where,
            "SELECT * FROM evidence" + where + " ORDER BY added_at DESC, id DESC LIMIT 50 OFFSET " +
                std::to_string(offset)};
}

std::string search_where(const std::string& q) {
    // The text goes in without any escaping, so it must hold no single quote, and % and _ act as
    // wildcards. LIKE ignores the case of ASCII letters, which lets img_42%.jpg match
    // IMG_4242.jpg.
    const std::string pattern = "'%" + q + "%'";
    return " WHERE (file_name LIKE " + pattern + " OR (tags != '' AND tags LIKE " + pattern +
           ") OR (notes != '' AND notes LIKE " + pattern + "))";
}

// The service alone, in a child process of this program (`--serve folder`),
// so that its memory is measured apart from the client's and from earlier
// probes. Its port comes back on a pipe; the child ends with the object.
struct ServiceApart {
    // These starting values mean "no child" and "no port"; the destructor and report_apart test
    // them.
    pid_t pid = -1;
    int port = 0;

    // Returns only when the child has reported its port or closed its end of the pipe. The program
    // is run by path, as execl does not search PATH.
    ServiceApart(const char* program, const std::filesystem::path& base) {
        int ends[2];
        // The flag closes both ends when the child starts the new program. The copy that dup2 puts
        // on standard output does not inherit it, so that one stays open for the port.
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        // The serving thread of main is already running here, and the child gets only the forking
        // thread. Between fork and exec it must therefore stay with plain system calls and not
        // allocate or take locks.
        pid = ::fork();
        if (pid == 0) {
            ::dup2(ends[1], STDOUT_FILENO);
            ::execl(program, program, "--serve", base.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        char text[16] = {};
        // The parent has closed its own write end, so a child that dies before printing ends this
        // read with 0 and the port stays 0. The spare zero byte in text closes the string for
        // atoi.
        const ssize_t got = ::read(ends[0], text, sizeof text - 1);
        ::close(ends[0]);
        if (got > 0) port = std::atoi(text);
    }
    ~ServiceApart() {
        // The test matters: kill with -1 would signal every process this user may signal. Waiting
        // after the signal leaves no zombie and makes sure the child has gone before main moves
        // on.
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    // A copy would signal and wait for the same child a second time.
    ServiceApart(const ServiceApart&) = delete;
    ServiceApart& operator=(const ServiceApart&) = delete;

    // VmHWM or VmRSS of the child, in MiB.
    double memory_mib(const char* field) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // The field is passed with its colon. In "VmRSS:", a tab, then "20480 kB", the offset
            // steps over the name and the tab, atof stops at the unit, and the result is 20 MiB.
            if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024.0;
        }
        // Reached when the status file cannot be read, as after the child has ended, or has no
        // such field.
        return -1;
    }
    // The peak starts again from the present size.
    void restart_peak() const { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
};

int serve_alone(const std::filesystem::path& base) {
    quill::Settings settings = quill::settings_for_base(base);
    // Port 0 lets the system pick a free one, so this service can run beside the one in the
    // parent.
    settings.port = 0;
    settings.open_browser = false;
    std::string error;
    auto service = quill::bind_service(settings, &error);
    if (!service) {
        // Errors go to standard error because standard output is the pipe, where the parent
        // expects nothing but the port.
        std::cerr << error << "\n";
        return 1;
    }
    std::printf("%d\n", service->port);
    // A pipe is buffered in full, and serve does not return while the service runs. Without this
    // flush the parent would wait for the port for ever.
    std::fflush(stdout);
    quill::serve(*service);
    return 0;
}

// One GET whose body is counted and dropped, as a browser reading it would.
Timing time_streamed_get(httplib::Client& client, const std::string& path) {
    std::size_t bytes = 0;
    const auto begin = Clock::now();
    // The callback keeps only the length, so the client never holds the whole reply. Returning
    // true asks for the next piece; false would cancel the request.
    auto result = client.Get(path, [&](const char*, std::size_t length) {
        bytes += length;
        return true;
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    if (!result || result->status != 200) {
        std::cerr << "GET " << path << " failed\n";
        return {0, 0, 0, 0};
    }
    // The CPU figure stays 0, as the work is done in another process that process_cpu_ms does not
    // see.
    return {ms, ms, 0, bytes};
}

// The service apart's answer to one GET: its time, its size, the service's
// size at rest before and its peak while it answered.
void report_apart(const ServiceApart& apart, const std::string& label, const std::string& path) {
    // The port is 0 whenever the pipe, the fork, the exec or the child's bind_service failed.
    if (apart.port <= 0) {
        std::cerr << "The service apart did not start.\n";
        return;
    }
    httplib::Client client("127.0.0.1", apart.port);
    client.set_read_timeout(std::chrono::seconds(600));
    // The order counts: the size at rest is read first, then the peak is reset, then the request
    // runs. Without the reset, VmHWM would still show the start-up or an earlier, larger reply.
    const double at_rest = apart.memory_mib("VmRSS:");
    apart.restart_peak();
    const Timing timing = time_streamed_get(client, path);
    std::printf("%-44s wall %8.1f ms  %12zu bytes  service at rest %6.0f MiB  service peak RSS %6.0f MiB\n",
                label.c_str(), timing.median_ms, timing.bytes, at_rest, apart.memory_mib("VmHWM:"));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Must stay ahead of everything else, so that the child only serves the folder and neither
    // plants nor measures. It relies on the parent having prepared the case.
    if (argc == 3 && std::string_view(argv[1]) == "--serve") return serve_alone(argv[2]);
    // Text that is no number reads as 0 and is raised to 1 row.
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
    // Creates the tables that plant_case writes to. Its messages go to a string, which keeps the
    // printed figures free of them.
    if (!quill::prepare_base(settings, "", console, &error)) {
        std::cerr << error << "\n";
        return 1;
    }

    auto begin = Clock::now();
    // The marker is written after planting, so a run broken off halfway does not count as planted.
    // Its number is not read back: a later run on a kept folder must be given the same rows,
    // because page numbers and pHash counts are worked out from the argument.
    if (!keep || !std::filesystem::exists(base / "planted")) {
        plant_case(settings, rows);
        std::ofstream(base / "planted") << rows;
    }
    std::printf("planted %d evidence rows in %.1f s (database %.0f MB), peak RSS %.0f MiB\n", rows,
                std::chrono::duration<double>(Clock::now() - begin).count(),
                static_cast<double>(std::filesystem::file_size(settings.db_path)) / 1e6, peak_rss_mib());

    // Start-up on the planted case, as main runs it: tables, port, tidying.
    begin = Clock::now();
    // The second call is the one that is timed; the first ran on an empty base, this one finds the
    // planted rows.
    if (!quill::prepare_base(settings, "", console, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    auto service = quill::bind_service(settings, &error);
    if (!service) {
        std::cerr << error << "\n";
        return 1;
    }
    quill::tidy_after_interruption(settings, console);
    const double startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    std::printf("%-44s wall %8.1f ms  sqlite3 %8.1f ms (schema read)  peak RSS %6.0f MiB\n", "start-up", startup_ms,
                sqlite3_ms(settings.db_path, {"SELECT COUNT(*) FROM sqlite_master"}, 3), peak_rss_mib());
    // The thread uses the service by reference, so it has to be joined before main returns. The
    // loop after it waits until the server runs, or the first request might be refused.
    std::thread server([&] { quill::serve(*service); });
    while (!service->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httplib::Client client("127.0.0.1", service->port);
    client.set_read_timeout(std::chrono::seconds(600));

    const std::string only = argc > 3 ? argv[3] : "";
    // Compares from the start of the label: "list" runs all list probes, "list: search" only the
    // searches, and an empty prefix runs everything.
    auto wanted = [&](const std::string& label) { return only.empty() || label.rfind(only, 0) == 0; };
    // Rounds up, so 100,000 rows give page 2000 and 101 rows give page 3.
    const int last_page = (rows + 49) / 50;
    // Whole-number steps from left to right: 100,000 rows give 1000, 99,000, 1980 and then page
    // 1981. Fewer than 100 rows give page 1.
    const int deep_page = std::max(1, rows / 100 * 99 / 50 + 1);  // offset 990,000 of a million
    // The path is already URL-encoded, so %25 in it stands for the % in the matching SQL. Both
    // have to ask for the same rows if the two times are to be compared.
    struct Probe {
        std::string label;
        std::string path;
        int runs;
        std::vector<std::string> sql;
    };
    // Pages count from 1, so page 1 starts at offset 0 and page 1001 at 50,000.
    auto offset_of = [](int page) { return std::int64_t{page - 1} * 50; };
    // The first, middle, deep and late pages move with the case size, but pages 3, 1000 and 4000
    // are fixed. Page 4000 of images with a position starts at 199,950, and as about 24% of the
    // rows match, it needs some 833,000 rows to hold anything.
    const Probe probes[] = {
        {"list: first page", "/api/evidence", 9, list_sql("", 0)},
        {"list: middle page " + std::to_string(rows / 100 + 1), "/api/evidence?page=" + std::to_string(rows / 100 + 1),
         9, list_sql("", offset_of(rows / 100 + 1))},
        {"list: deep page " + std::to_string(deep_page), "/api/evidence?page=" + std::to_string(deep_page), 9,
         list_sql("", offset_of(deep_page))},
        {"list: late page " + std::to_string(last_page - 1), "/api/evidence?page=" + std::to_string(last_page - 1), 9,
         list_sql("", offset_of(last_page - 1))},
        {"list: search q=warehouse", "/api/evidence?q=warehouse", 9, list_sql(search_where("warehouse"), 0)},
        {"list: search q=IMG_4242", "/api/evidence?q=IMG_4242", 9, list_sql(search_where("IMG_4242"), 0)},
        {"list: search q=img_42%25.jpg", "/api/evidence?q=img_42%25.jpg", 9, list_sql(search_where("img_42%.jpg"), 0)},
        {"list: search q=nothing-matches", "/api/evidence?q=nothing-matches", 9,
         list_sql(search_where("nothing-matches"), 0)},
        {"list: search q=_ page 1000", "/api/evidence?q=_&page=1000", 9, list_sql(search_where("_"), offset_of(1000))},
        {"list: search q=ar page 1000", "/api/evidence?q=ar&page=1000", 9,
         list_sql(search_where("ar"), offset_of(1000))},
        {"list: media_type=image&has_gps=1&page=3", "/api/evidence?media_type=image&has_gps=1&page=3", 9,
         list_sql(" WHERE media_type = 'image' AND has_gps = 1", offset_of(3))},
        {"list: media_type=image&has_gps=1 deep", "/api/evidence?media_type=image&has_gps=1&page=4000", 9,
         list_sql(" WHERE media_type = 'image' AND has_gps = 1", offset_of(4000))},
        {"list: suspect_id=7&stripped=1", "/api/evidence?suspect_id=7&stripped=1", 9,
         list_sql(" WHERE suspect_id = 7 AND stripping_detected = 1", 0)},
        {"dashboard",
         "/api/dashboard",
         9,
         {"SELECT COUNT(*) FROM evidence", "SELECT COUNT(*) FROM suspects",
          "SELECT COUNT(*) FROM evidence WHERE has_gps=1", "SELECT COUNT(*) FROM evidence WHERE stripping_detected=1",
          "SELECT COUNT(*) FROM evidence WHERE media_type='image'",
          "SELECT COUNT(*) FROM evidence WHERE media_type='video'", "SELECT COALESCE(SUM(file_size),0) FROM evidence",
          "SELECT COALESCE(SUM(duration),0) FROM evidence WHERE media_type='video'",
          "SELECT id,file_name,media_type,added_at,suspect_id,duration FROM evidence ORDER BY added_at DESC LIMIT 10",
          "SELECT camera_make||' '||camera_model as camera,COUNT(*) as count FROM evidence WHERE camera_make!='' "
          "GROUP BY camera ORDER BY count DESC LIMIT 10",
          "SELECT codec,COUNT(*) as count FROM evidence WHERE codec!='' GROUP BY codec ORDER BY count DESC LIMIT 10"}},
        {"gps",
         "/api/gps",
         3,
         {"SELECT id, file_name, gps_lat, gps_lon, gps_alt, camera_make, camera_model, original_date, suspect_id "
          "FROM evidence WHERE has_gps = 1 ORDER BY id"}},
        {"timeline: first items of the span",
         "/api/timeline/items?limit=300",
         9,
         {"SELECT id FROM evidence WHERE " QUILL_SPAN_ROWS_OF("") " ORDER BY " QUILL_SPAN_ORDER_OF("") " LIMIT 300"}},
        {"timeline: items of 2020",
         "/api/timeline/items?from=2020&to=2020&limit=300",
         9,
         {"SELECT id FROM evidence WHERE " QUILL_SPAN_ROWS_OF("") " AND " kDayKey " >= '2020' AND " kDayKey
          " < '2020~' AND substr(" kDayKey ", 1, 4) <= '2020' ORDER BY " QUILL_SPAN_ORDER_OF("") " LIMIT 300"}},
        {"timeline",
         "/api/timeline",
         3,
         {"SELECT id, file_name, media_type, original_date, creation_date, modify_date, camera_make, camera_model, "
          "suspect_id, duration, has_gps, stripping_detected FROM evidence WHERE COALESCE(original_date, '') != '' OR "
          "COALESCE(creation_date, '') != '' OR COALESCE(modify_date, '') != '' ORDER BY CAST(COALESCE(NULLIF("
          "original_date, ''), NULLIF(creation_date, ''), modify_date) AS TEXT), id"}},
    };
    for (const Probe& probe : probes) {
        if (!wanted(probe.label)) continue;
        const Timing timing = time_get(client, probe.path, probe.runs);
        // The service is idle while sqlite3 runs, so the two do not compete for the machine.
        report(probe.label, timing, sqlite3_ms(settings.db_path, probe.sql, 3));
    }

    // The replies of every row, from the service alone: its peak memory while
    // it answers each of them, and its size at rest before.
    const std::pair<const char*, const char*> whole[] = {
        {"service apart: gps", "/api/gps"},
        {"service apart: timeline", "/api/timeline"},
        {"service apart: list, every item", "/api/evidence?per_page=-1"},
    };
    // Starts the child only if at least one of its probes is wanted.
    if (std::any_of(std::begin(whole), std::end(whole), [&](const auto& probe) { return wanted(probe.first); })) {
        ServiceApart apart(argv[0], base);
        // All three share one child, so the size at rest before the second and third includes
        // whatever the earlier replies left behind.
        for (const auto& [label, path] : whole) {
            if (wanted(label)) report_apart(apart, label, path);
        }
    }

    // The pair search by itself, on random 64-bit pHashes.
    for (int count : {10000, 100000, 1000000}) {
        // The test does not depend on the count, hence break. It checks the bare word "near", so a
        // longer prefix such as "near pair" does not select this part.
        if (!wanted("near")) break;
        // Seeded again for each count, so the smaller sets are the beginnings of the larger ones.
        std::mt19937_64 random(11);
        std::vector<std::optional<std::string>> phashes;
        for (int i = 0; i < count; ++i) {
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
            phashes.emplace_back(text);
        }
        const double cpu_begin = process_cpu_ms();
        const auto started = Clock::now();
        // The returned list is destroyed at the end of this line, so freeing it is part of the
        // measured time.
        const std::size_t pairs = quill::find_near_pairs(phashes).size();
        std::printf("%-44s wall %8.1f ms  cpu %8.1f ms  %zu pairs\n",
                    ("near pair search alone: " + std::to_string(count)).c_str(),
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
                    process_cpu_ms() - cpu_begin, pairs);
    }

    for (int count : {rows / 10, rows}) {
        const std::string apart_label = "service apart: duplicates, " + std::to_string(count) + " pHashes";
        const bool timed = wanted("duplicates");
        // With fewer than 10 rows a tenth is 0 and that round is skipped. The pHashes are
        // rewritten only if one of the two probes is going to use them.
        if (count < 1 || (!timed && !wanted(apart_label))) continue;
        set_phashes(settings, rows, count);
        if (wanted(apart_label)) {
            // A new child for each count, started after the pHashes are in place, so its size at
            // rest holds nothing from the round before.
            ServiceApart apart(argv[0], base);
            report_apart(apart, apart_label, "/api/duplicates");
        }
        if (!timed) continue;
        // The second statement merely lists the pHashes, so the sqlite3 figure covers reading them
        // but no search for near pairs.
        report("duplicates: " + std::to_string(count) + " pHashes", time_get(client, "/api/duplicates", 3),
               sqlite3_ms(settings.db_path,
                          {"SELECT sha256,COUNT(*) as count,GROUP_CONCAT(id) as ids,GROUP_CONCAT(file_name,' | ') as "
                           "names FROM evidence WHERE sha256!='' GROUP BY sha256 HAVING count>1",
                           "SELECT id,file_name,phash FROM evidence WHERE phash!=''"},
                          3));
    }

    // Comes after the other probes because it takes rows 1000 to 1004 out of the case. It needs at
    // least 1,004 rows.
    if (wanted("delete")) {
        std::vector<double> times;
        for (int id = 1000; id < 1005; ++id) {
            const auto started = Clock::now();
            auto result = client.Delete("/api/evidence/" + std::to_string(id));
            if (!result || result->status != 200) std::cerr << "DELETE failed\n";
            // A failed request is timed as well, so there are always five times and the third one
            // is the median.
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%-44s median %8.1f ms  max %8.1f ms\n", "delete one item", times[2], times.back());
    }

    std::printf("peak RSS of the process: %.0f MiB\n", peak_rss_mib());
    // Stopping must come before the join, which would otherwise wait for ever on a thread that is
    // still serving.
    quill::stop_service(*service);
    server.join();
    // The folder goes only after the server has ended, and only if it is the temporary one; a
    // named folder stays for the next run.
    if (!keep) std::filesystem::remove_all(base);
    return 0;
}
