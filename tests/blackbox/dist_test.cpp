// Starts the built program from a copy of dist/, as a user would, and checks
// what it prints, what it creates and that it answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_app.h"

// Runs the built executable as a child process and judges it from outside, by console lines, exit
// status, files on disk and replies over HTTP. Each test copies the distribution into a folder of
// its own, and a RunningProgram started from that copy supplies the console text and the exit
// status. The serving runs share port 7700, so one must be stopped and reaped before the next can
// listen; the scopes of the RunningProgram objects see to that. Tests using the server first wait
// for the address line, then poll, because a printed line alone does not prove that requests are
// answered.
extern char** environ;

namespace quill {
namespace {

using testing::TempDir;

// A started copy of the program whose console is read through a pipe; it is
// stopped and reaped when the owner goes.
class RunningProgram {
public:
    // The defaults keep a test run from opening a real browser: the option forbids it, and BROWSER
    // names the command `true`, which does nothing. Options are taken by value because the
    // argument array needs writable strings.
    explicit RunningProgram(const std::filesystem::path& executable, std::vector<std::string> options = {"--no-browser"},
                            const std::string& browser = "true", const std::vector<std::string>& extra_environment = {}) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        // The child gets just these variables and the extra ones, nothing from the test's own
        // environment, so results do not depend on who runs the tests.
        std::vector<std::string> environment{"BROWSER=" + browser, "PATH=/usr/bin:/bin", "HOME=/tmp"};
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        std::vector<char*> env_pointers;
        // Pointers are taken only once the vector is complete; a later insertion could move the
        // strings and leave the pointers dangling. Both arrays must end with a null pointer.
        for (auto& entry : environment) env_pointers.push_back(entry.data());
        env_pointers.push_back(nullptr);
        std::string program = executable.string();
        std::vector<char*> arguments{program.data()};
        for (std::string& option : options) arguments.push_back(option.data());
        arguments.push_back(nullptr);
        const int failed =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments.data(), env_pointers.data());
        // The parent must also give up its write end. While it stayed open here, reading would not
        // report end of file after the child had ended.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        output_ = pipe_ends[0];
        if (failed != 0) throw std::runtime_error("cannot start " + program);
    }
    // The check on pid_ matters: after wait_for_exit it is -1, and kill with -1 would signal every
    // process the user may signal. Waiting after the signal ensures the program has really ended
    // before the next one starts.
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    // Reads console lines until one equals `last` or the program ends.
    std::vector<std::string> read_lines_until(const std::string& last) {
        std::vector<std::string> lines;
        std::string pending;
        // The wait is also bounded: after 20 seconds the lines gathered so far are returned, so
        // callers have to check what they got. The short poll lets the loop look at the clock
        // while the program is silent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{output_, POLLIN, 0};
            if (::poll(&wait, 1, 200) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::read(output_, buffer, sizeof buffer);
            // Zero means that the write end is closed, normally because the program has ended.
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t newline;
            // One read may hold several lines or part of one: "a\nb\nc" yields "a" and "b" and
            // keeps "c" for the next read. An unfinished last line is added after the loop.
            while ((newline = pending.find('\n')) != std::string::npos) {
                lines.push_back(pending.substr(0, newline));
                pending.erase(0, newline + 1);
                if (lines.back() == last) return lines;
            }
        }
        if (!pending.empty()) lines.push_back(pending);
        return lines;
    }

    // Waits for the program to end by itself; its exit status.
    int wait_for_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as reaped, so the destructor leaves it alone. Call this once at most,
        // since waitpid with -1 would wait for any child. A program ended by a signal gives -1.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// Use once per folder: without an overwrite option, the copy throws when a file is already there.
std::filesystem::path copy_dist(const TempDir& folder) {
    std::filesystem::copy(QUILLHAVEN_DIST_DIR, folder.path(), std::filesystem::copy_options::recursive);
    return folder.path() / "quillhaven";
}

TEST(Dist, StartsReportsCreatesAndAnswers) {
    TempDir folder;
    // Declared after the folder, so it is destroyed first and the program has stopped before its
    // folder object goes.
    RunningProgram program(copy_dist(folder));
    auto lines = program.read_lines_until("[*] http://127.0.0.1:7700");
    ASSERT_GE(lines.size(), 17u);
    ASSERT_EQ(lines.back(), "[*] http://127.0.0.1:7700");
    // Counted from the end, so extra lines printed earlier do not shift the indices; report[16] is
    // the address line. The size check above keeps the subtraction within the vector.
    const auto report = std::vector<std::string>(lines.end() - 17, lines.end());
    EXPECT_EQ(report[0], "");
    EXPECT_EQ(report[7], "    Metadata Forensics Toolkit v3.1");
    EXPECT_EQ(report[9], "[*] Database: " + (folder.path() / "quillhaven.db").string());
    EXPECT_EQ(report[13], "[*] ffmpeg: OK");
    EXPECT_EQ(report[15], "[*] No file size limit.");
    for (const char* name : {"uploads", "thumbnails", "frames", "previews", "exports"}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder.path() / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "quillhaven.db"));

    httplib::Client client("127.0.0.1", 7700);
    auto info = client.Get("/api/info");
    // Up to 50 retries, 100 ms apart, give the server about five seconds to answer.
    for (int attempt = 0; attempt < 50 && !info; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        info = client.Get("/api/info");
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    auto body = nlohmann::json::parse(info->body);
    EXPECT_EQ(body["version"], "3.1.0");
    EXPECT_EQ(body["name"], "Quillhaven");
    EXPECT_EQ(client.Get("/")->status, 200);
    EXPECT_EQ(client.Get("/favicon.ico")->get_header_value("Content-Type"), "image/x-icon");

    // A second copy cannot have the port: it says so and ends with a failure.
    TempDir other;
    RunningProgram second(copy_dist(other));
    // The text is one the program is not expected to print, so reading goes on to the end of its
    // output. Doing this before waiting also keeps the child from blocking on a full pipe.
    auto second_lines = second.read_lines_until("(until the program ends)");
    EXPECT_EQ(second.wait_for_exit(), 1);
    ASSERT_FALSE(second_lines.empty());
    EXPECT_EQ(second_lines.back(), "[!] Cannot listen on 127.0.0.1:7700: the address is in use or not available.");
}

// The desktop's browser is asked for the page after start-up, unless the
// investigator said --no-browser. xdg-open hands the address to $BROWSER.
TEST(Dist, OpensTheBrowserUnlessToldNotTo) {
    TempDir folder;
    const std::filesystem::path opened = folder.path() / "opened.txt";
    const std::filesystem::path browser = folder.path() / "browser";
    testing::write_file(browser, "#!/bin/sh\necho \"$1\" > \"" + opened.string() + "\"\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    const std::filesystem::path executable = copy_dist(folder);
    {
        RunningProgram program(executable, {"--no-browser"}, browser.string());
        program.read_lines_until("[*] http://127.0.0.1:7700");
        // That nothing happens can only be seen by waiting. The pause must outlast the program's
        // delay before it opens a browser, or this check proves nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_FALSE(std::filesystem::exists(opened));
    }
    {
        RunningProgram program(executable, {}, browser.string());
        program.read_lines_until("[*] http://127.0.0.1:7700");
        for (int attempt = 0; attempt < 100 && !std::filesystem::exists(opened); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(testing::read_file(opened), "http://127.0.0.1:7700\n");
    }
}

// Storing an upload's row creates no temporary file of the database's own:
// the journal by which one statement inside a unit could be undone stays in
// memory. (SQLite's temporary files are created and removed at once, so the
// folder they would go to is watched.)
TEST(Dist, StoringUploadsCreatesNoTemporaryDatabaseFiles) {
    TempDir folder;
    const std::filesystem::path temporary = folder.path() / "sqlite-temporary";
    std::filesystem::create_directories(temporary);
    // The watch is set before the program starts, so early files count too. Non-blocking mode
    // makes the final read return -1 when no event is queued instead of hanging.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, temporary.c_str(), IN_CREATE), 0);
    RunningProgram program(copy_dist(folder), {"--no-browser"}, "true", {"SQLITE_TMPDIR=" + temporary.string()});
    program.read_lines_until("[*] http://127.0.0.1:7700");
    httplib::Client client("127.0.0.1", 7700);
    for (int attempt = 0; attempt < 50 && !client.Get("/api/info"); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int upload = 0; upload < 3; ++upload) {
        httplib::MultipartFormDataItems form{
            {"file", "notes " + std::to_string(upload), "notes" + std::to_string(upload) + ".txt", "text/plain"},
            {"tags", "one,two", "", ""}};
        auto reply = client.Post("/api/analyze", form);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
    }
    char events[4096];
    // A creation event stays queued even if the file was removed at once, so reading after all
    // three uploads is enough.
    EXPECT_LE(::read(watch, events, sizeof events), 0) << "a temporary file was created";
    ::close(watch);
}

TEST(Dist, HelpAndUnknownOptions) {
    TempDir folder;
    const std::filesystem::path executable = copy_dist(folder);
    RunningProgram help(executable, {"--help"});
    const auto lines = help.read_lines_until("  --help        print this text and end");
    EXPECT_EQ(help.wait_for_exit(), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Usage: quillhaven [--no-browser]");
    RunningProgram unknown(executable, {"--port=80"});
    EXPECT_EQ(unknown.wait_for_exit(), 2);
    // Neither run may leave a database behind: both options have to end the program before it
    // creates its files.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "quillhaven.db"));
}

}  // namespace
}  // namespace quill
