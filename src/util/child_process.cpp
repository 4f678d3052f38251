#include "util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// This glibc declares the process-descriptor calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

extern char** environ;

namespace quill {

namespace {

// Spawn attributes and file actions with their cleanup tied to scope.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Waits for `pid` without being cut short by a signal handler elsewhere.
pid_t reap(pid_t pid, int* status, int options) {
    for (;;) {
        pid_t result = ::waitpid(pid, status, options);
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                std::string* error) {
    return start(program, arguments, ChildSetup{}, error);
}

std::optional<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                const ChildSetup& child_setup, std::string* error) {
    if (program.empty()) {
        *error = "No program was named.";
        return std::nullopt;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    // A child reading the service's terminal would take keystrokes meant for
    // the console (and stop the transcode), and inherited sockets or files
    // would outlive the request; it gets /dev/null and nothing else.
    if (child_setup.input >= 0) posix_spawn_file_actions_adddup2(&setup.actions, child_setup.input, STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (child_setup.output >= 0) posix_spawn_file_actions_adddup2(&setup.actions, child_setup.output, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // The service ignores SIGPIPE and its threads may block signals; neither
    // should carry over into the program.
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int failure = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (failure != 0) {
        *error = "Cannot start " + program + ": " + std::strerror(failure) + ".";
        return std::nullopt;
    }
    ChildProcess child(pid, ::pidfd_open(pid, 0));
    if (child_setup.address_space) {
        // Set from here as soon as the program runs: the bound matters where
        // a file is decoded, long after the program has started.
        const rlimit bound{*child_setup.address_space, *child_setup.address_space};
        if (::prlimit(pid, RLIMIT_AS, &bound, nullptr) != 0) {
            *error = std::string("Cannot bound the memory of ") + program + ": " + std::strerror(errno) + ".";
            return std::nullopt;  // the child is killed and reaped on the way out
        }
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
    other.pid_ = -1;
    other.pidfd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        other.pid_ = -1;
        other.pidfd_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
    kill_and_reap();
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (pid_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = reap(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return status;
        }
        if (ended < 0) {
            // Reaped already (SIGCHLD ignored): it has ended, its status is lost.
            pid_ = -1;
            return -1;
        }
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return std::nullopt;
        if (pidfd_ >= 0) {
            // The descriptor becomes readable when the child ends; signals
            // only shorten a round of the loop.
            pollfd watch{pidfd_, POLLIN, 0};
            ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(remaining.count(), 60000)));
        } else {
            std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds(20)));
        }
    }
}

void ChildProcess::kill_and_reap() {
    if (pid_ < 0) return;
    // Through the descriptor the signal cannot reach a recycled process id.
    if (pidfd_ >= 0) {
        ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
    } else {
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    reap(pid_, &status, 0);
    pid_ = -1;
}

ChildResult run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds time_limit, const ChildSetup& setup) {
    ChildResult result;
    std::optional<ChildProcess> child = ChildProcess::start(program, arguments, setup, &result.error);
    if (!child) return result;
    std::optional<int> status = child->wait_for(time_limit);
    if (!status) {
        child->kill_and_reap();
        result.outcome = ChildOutcome::timed_out;
        return result;
    }
    result.outcome = ChildOutcome::exited;
    if (WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
    return result;
}

}  // namespace quill
