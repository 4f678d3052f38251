// Worker processes: a copy of the program started in a worker mode, which
// takes one request at a time over a pipe and answers each with one reply.
// The service keeps a few of them started, hands each job to one, and bounds
// what a job may cost: the memory a worker may map, its CPU time and the wall
// time the service waits for the reply. A worker that dies, runs out of
// memory or out of time is killed if need be, reaped and replaced; the
// service goes on. Messages are opaque bytes; what they mean belongs to the
// caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// A message on a pipe: its length as 8 bytes, least significant first, then
// its bytes. Both return false when the pipe is closed or fails.
bool write_message(int descriptor, std::string_view bytes);
bool read_message(int descriptor, std::string* bytes);

struct WorkerBounds {
    std::uint64_t memory_bytes = std::uint64_t{2} << 30;  // address space of a worker
    std::chrono::seconds cpu_time{300};                    // per job
    std::chrono::milliseconds wall_time{std::chrono::minutes(10)};  // per job
    // A worker is replaced once it has served this many jobs, or sooner when
    // a job leaves it holding more than `resident_bytes` of memory (what a
    // decoder library keeps or leaks stays with the worker, not the service).
    int jobs_per_worker = 20000;
    std::uint64_t resident_bytes = std::uint64_t{384} << 20;
};

enum class WorkerOutcome {
    replied,        // the reply is in `reply`
    crashed,        // ended by a signal, or without replying
    out_of_memory,  // its allocations failed beyond the memory bound
    out_of_time,    // its CPU time ran out, or the service stopped waiting
    not_started,    // no worker could be started
};

struct WorkerResult {
    WorkerOutcome outcome = WorkerOutcome::not_started;
    std::string reply;
    // One sentence for every outcome but `replied`, such as "The decoder
    // stopped on this file: it needed more than 2 GiB of memory."
    std::string sentence;
};

// The exit code by which a worker says that an allocation failed.
inline constexpr int kWorkerOutOfMemoryExit = 86;

class WorkerPool {
public:
    // Workers run `program` with `arguments` (argument 0 is the program); it
    // must serve requests as serve_worker_requests does. `idle` workers are
    // kept started between jobs.
    WorkerPool(std::string program, std::vector<std::string> arguments, WorkerBounds bounds, std::size_t idle);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the idle workers and checks that they answer; false, with a
    // sentence saying why, when they cannot be started. The same as launch
    // then await_launched.
    bool start(std::string* error);

    // The two halves of start, so that the workers' own start-up runs while
    // the caller does other work: launch starts the idle workers and asks
    // each for an answer without waiting for it; await_launched waits for
    // the answers and keeps the workers that gave one.
    bool launch(std::string* error);
    bool await_launched(std::string* error);

    // Runs one job on a worker of its own and returns its outcome. Safe to
    // call from any number of threads at once.
    WorkerResult run(std::string_view request);

    const WorkerBounds& bounds() const { return bounds_; }

    struct Worker;

private:
    std::unique_ptr<Worker> take(std::string* error);
    void give_back(std::unique_ptr<Worker> worker);

    std::string program_;
    std::vector<std::string> arguments_;
    WorkerBounds bounds_;
    std::size_t idle_limit_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<Worker>> idle_;
    std::vector<std::unique_ptr<Worker>> launched_;  // started, their first answer not yet read
};

// The worker's side: reads requests from standard input and writes each
// handler's reply to standard output until the input closes. Before the
// first request it keeps the reply pipe for itself (anything a library
// prints goes to standard error instead), bounds its own address space to
// `memory_bytes`, makes a failed allocation end it with
// kWorkerOutOfMemoryExit, and before each job bounds the job's CPU time.
// Returns the process's exit code.
int serve_worker_requests(std::uint64_t memory_bytes, std::chrono::seconds cpu_time,
                          std::string (*handle)(std::string_view request, void* context), void* context);

}  // namespace quill
