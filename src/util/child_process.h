// Running another program (FFmpeg) as a child process: started directly,
// never through a shell; its standard input, output and error bound to
// /dev/null; stopped at a time limit; and reaped on every path, so that no
// child outlives the request that started it and no zombie is left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// What a child gets besides its program and arguments.
struct ChildSetup {
    // Descriptors that become the child's standard input and output; -1 for
    // /dev/null.
    int input = -1;
    int output = -1;
    // The most address space the child may map, in bytes (RLIMIT_AS): its
    // allocations beyond it fail. None for no bound.
    std::optional<std::uint64_t> address_space;
};

// The owner of one running child. Destroying it while the child still runs
// kills the child and waits for it.
class ChildProcess {
public:
    // Starts `program` with `arguments` (argument 0 is the program itself). A
    // program without a slash is looked up on the search path. Returns none
    // and fills `error` with a sentence when the program cannot be started.
    static std::optional<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                             std::string* error);
    static std::optional<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                             const ChildSetup& setup, std::string* error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Waits until the child ends or `limit` passes. Returns the raw wait
    // status once the child has ended and been reaped (-1 when the status was
    // lost to an automatic reap); none when it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds limit);

    // Kills the child if it still runs, then reaps it.
    void kill_and_reap();

private:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    void release();

    pid_t pid_ = -1;
    int pidfd_ = -1;  // -1 where the kernel offers no process descriptors
};

enum class ChildOutcome {
    exited,       // ended by itself, normally or by a signal
    timed_out,    // killed at the time limit
    not_started,  // the program could not be started
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::not_started;
    int exit_code = -1;  // the exit code of a normal end, else -1
    std::string error;   // why the program could not be started
};

// Runs `program` with `arguments` to its end or to the time limit, whichever
// comes first; at the limit the child is killed. The child is reaped before
// this returns.
ChildResult run_child_process(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds time_limit, const ChildSetup& setup = {});

}  // namespace quill
