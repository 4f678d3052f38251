#include "util/worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "util/child_process.h"

namespace quill {

namespace {

using Clock = std::chrono::steady_clock;

bool write_all(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads exactly `size` bytes, waiting at most until `deadline` when one is given.
bool read_all(int descriptor, char* data, std::size_t size, std::optional<Clock::time_point> deadline) {
    while (size > 0) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd watch{descriptor, POLLIN, 0};
            const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 60000)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
        }
        const ssize_t got = ::read(descriptor, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool read_message_until(int descriptor, std::string* bytes, std::optional<Clock::time_point> deadline) {
    unsigned char header[8];
    if (!read_all(descriptor, reinterpret_cast<char*>(header), sizeof header, deadline)) return false;
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | header[i];
    if (size > (std::uint64_t{1} << 34)) return false;  // no message is that long
    bytes->resize(size);
    return read_all(descriptor, bytes->data(), size, deadline);
}

std::string memory_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    return std::to_string(bytes / kMiB) + " MiB";
}

std::string seconds_text(long long seconds) {
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

constexpr const char* kStopped = "The decoder stopped on this file: ";

// A file descriptor closed when its owner goes.
struct Descriptor {
    int value = -1;
    Descriptor() = default;
    explicit Descriptor(int descriptor) : value(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : value(other.value) { other.value = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(value, other.value);
        return *this;
    }
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

}  // namespace

bool write_message(int descriptor, std::string_view bytes) {
    // Writing to a worker that has ended would raise SIGPIPE, which ends a
    // process that does not ignore it; the write fails with EPIPE instead,
    // and a SIGPIPE raised by it is taken back.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
    unsigned char header[8];
    std::uint64_t size = bytes.size();
    for (unsigned char& byte : header) {
        byte = static_cast<unsigned char>(size & 0xFF);
        size >>= 8;
    }
    const bool written = write_all(descriptor, reinterpret_cast<const char*>(header), sizeof header) &&
                         write_all(descriptor, bytes.data(), bytes.size());
    if (!written && errno == EPIPE && !pending_before) {
        const timespec at_once{0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &at_once);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

bool read_message(int descriptor, std::string* bytes) { return read_message_until(descriptor, bytes, std::nullopt); }

struct WorkerPool::Worker {
    ChildProcess child;
    Descriptor requests;  // the worker's standard input
    Descriptor replies;   // the worker's standard output
    int jobs = 0;
};

WorkerPool::WorkerPool(std::string program, std::vector<std::string> arguments, WorkerBounds bounds, std::size_t idle)
    : program_(std::move(program)), arguments_(std::move(arguments)), bounds_(bounds), idle_limit_(idle) {}

WorkerPool::~WorkerPool() = default;

std::unique_ptr<WorkerPool::Worker> WorkerPool::take(std::string* error) {
    for (;;) {
        std::unique_ptr<Worker> worker;
        {
            std::lock_guard lock(mutex_);
            if (idle_.empty()) break;
            // The worker given back last: its caches and pages are warm.
            worker = std::move(idle_.back());
            idle_.pop_back();
        }
        // A worker that ended while idle (killed from outside) is reaped
        // here and replaced, rather than failing the next file.
        if (!worker->child.wait_for(std::chrono::milliseconds(0))) return worker;
    }
    int to_worker[2];
    int from_worker[2];
    if (::pipe2(to_worker, O_CLOEXEC) != 0) {
        *error = std::string("Cannot make a pipe for a worker: ") + std::strerror(errno) + ".";
        return nullptr;
    }
    Descriptor worker_input(to_worker[0]);
    Descriptor requests(to_worker[1]);
    if (::pipe2(from_worker, O_CLOEXEC) != 0) {
        *error = std::string("Cannot make a pipe for a worker: ") + std::strerror(errno) + ".";
        return nullptr;
    }
    Descriptor replies(from_worker[0]);
    Descriptor worker_output(from_worker[1]);
    ChildSetup setup;
    setup.input = worker_input.value;
    setup.output = worker_output.value;
    std::optional<ChildProcess> child = ChildProcess::start(program_, arguments_, setup, error);
    if (!child) return nullptr;
    auto worker = std::make_unique<Worker>(Worker{std::move(*child), std::move(requests), std::move(replies), 0});
    return worker;
}

namespace {

// The memory a process holds now, from its statm; 0 when it cannot be read.
// Read after every job, so with one read call rather than through a stream.
std::uint64_t resident_bytes_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/statm";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    char text[128];
    const ssize_t length = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (length <= 0) return 0;
    text[length] = '\0';
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

void WorkerPool::give_back(std::unique_ptr<Worker> worker) {
    // A worker past its bounds is dropped (and reaped); a fresh one replaces
    // it when next needed.
    if (worker->jobs >= bounds_.jobs_per_worker) return;
    if (resident_bytes_of(worker->child.pid()) > bounds_.resident_bytes) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < idle_limit_) idle_.push_back(std::move(worker));
}

bool WorkerPool::start(std::string* error) { return launch(error) && await_launched(error); }

namespace {

constexpr const char* kNoFirstAnswer = "A worker started but did not answer.";

}  // namespace

bool WorkerPool::launch(std::string* error) {
    for (std::size_t i = 0; i < std::max<std::size_t>(idle_limit_, 1); ++i) {
        std::unique_ptr<Worker> worker = take(error);
        if (!worker) {
            launched_.clear();
            return false;
        }
        // An empty request is answered with an empty reply by every worker.
        if (!write_message(worker->requests.value, "")) {
            *error = kNoFirstAnswer;
            launched_.clear();
            return false;
        }
        launched_.push_back(std::move(worker));
    }
    return true;
}

bool WorkerPool::await_launched(std::string* error) {
    std::vector<std::unique_ptr<Worker>> started = std::move(launched_);
    launched_.clear();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (std::unique_ptr<Worker>& worker : started) {
        std::string reply;
        if (!read_message_until(worker->replies.value, &reply, deadline)) {
            *error = kNoFirstAnswer;
            return false;
        }
    }
    for (std::unique_ptr<Worker>& worker : started) give_back(std::move(worker));
    return true;
}

WorkerResult WorkerPool::run(std::string_view request) {
    WorkerResult result;
    std::string error;
    std::unique_ptr<Worker> worker = take(&error);
    if (!worker) {
        result.sentence = "The decoder could not be started: " + error;
        return result;
    }
    const auto deadline = Clock::now() + bounds_.wall_time;
    if (write_message(worker->requests.value, request) &&
        read_message_until(worker->replies.value, &result.reply, deadline)) {
        ++worker->jobs;
        result.outcome = WorkerOutcome::replied;
        give_back(std::move(worker));
        return result;
    }
    result.reply.clear();
    // No reply: the worker ended, or it is still at work past the deadline.
    std::optional<int> status = worker->child.wait_for(
        Clock::now() < deadline ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(0));
    if (!status) {
        worker->child.kill_and_reap();
        result.outcome = WorkerOutcome::out_of_time;
        result.sentence = std::string(kStopped) + "it took longer than " +
                          seconds_text(std::chrono::duration_cast<std::chrono::seconds>(bounds_.wall_time).count()) +
                          ".";
        return result;
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == kWorkerOutOfMemoryExit) {
        result.outcome = WorkerOutcome::out_of_memory;
        result.sentence = std::string(kStopped) + "it needed more than " + memory_text(bounds_.memory_bytes) +
                          " of memory.";
    } else if (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXCPU) {
        result.outcome = WorkerOutcome::out_of_time;
        result.sentence =
            std::string(kStopped) + "it used more than " + seconds_text(bounds_.cpu_time.count()) + " of processor time.";
    } else if (WIFSIGNALED(*status)) {
        result.outcome = WorkerOutcome::crashed;
        result.sentence = std::string(kStopped) + "it crashed (" + strsignal(WTERMSIG(*status)) + ").";
    } else {
        result.outcome = WorkerOutcome::crashed;
        result.sentence = std::string(kStopped) + "it ended without an answer (exit code " +
                          std::to_string(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1) + ").";
    }
    return result;
}

int serve_worker_requests(std::uint64_t memory_bytes, std::chrono::seconds cpu_time,
                          std::string (*handle)(std::string_view request, void* context), void* context) {
    // Replies go through a descriptor of their own; whatever a library
    // prints on standard output lands on standard error instead.
    const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (replies < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
#if !defined(__SANITIZE_ADDRESS__)
    // A build with AddressSanitizer maps terabytes of shadow memory at start,
    // which no address-space bound allows; it runs unbounded.
    const rlimit memory{memory_bytes, memory_bytes};
    if (::setrlimit(RLIMIT_AS, &memory) != 0) return 1;
#else
    (void)memory_bytes;
#endif
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::set_new_handler([] { ::_exit(kWorkerOutOfMemoryExit); });

    std::string request;
    while (read_message(STDIN_FILENO, &request)) {
        if (request.empty()) {
            if (!write_message(replies, "")) return 1;
            continue;
        }
        // The job may use `cpu_time` more seconds of processor time than the
        // worker has used so far; past it the kernel ends the worker.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
        const rlimit processor{used + static_cast<rlim_t>(cpu_time.count()),
                               used + static_cast<rlim_t>(cpu_time.count()) + 5};
        ::setrlimit(RLIMIT_CPU, &processor);
        if (!write_message(replies, handle(request, context))) return 1;
    }
    return 0;
}

}  // namespace quill
