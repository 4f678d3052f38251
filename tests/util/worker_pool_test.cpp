/*
 * Drives WorkerPool against real child processes and checks what a caller sees: the outcome, the
 * reply, the sentence for the user and the worker's pid. A test sets bounds, builds a pool, starts
 * it and then sends text requests such as "echo:" or "pid" through run. Pools are local variables,
 * so the end of a scope is what ends a pool; some tests open an inner block to look at the process
 * after that.
 */
#include "util/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace quill {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The memory and processor bounds go in twice: as text arguments for the worker program and as the
// bounds the pool itself holds. A memory bound of 256 MiB reaches the worker as "268435456". The
// program path is repeated as the first argument, which by convention is argv[0].
WorkerPool pool_of(std::size_t idle, WorkerBounds bounds = {}) {
    return WorkerPool(QUILLHAVEN_TEST_WORKER,
                      {QUILLHAVEN_TEST_WORKER, std::to_string(bounds.memory_bytes), std::to_string(bounds.cpu_time.count())},
                      bounds, idle);
}

// The test worker's children of this process that are still there, zombies included.
int children_left() {
    int count = 0;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) ++count;
    return count;
}

TEST(WorkerPool, AnswersJobsAndKeepsServingAfterEveryKindOfFailure) {
    WorkerBounds bounds;
    bounds.memory_bytes = 256 * kMiB;
    bounds.cpu_time = std::chrono::seconds(1);
    // Far above the one second of processor time, so "spin" meets the processor limit first and
    // gets that sentence.
    bounds.wall_time = std::chrono::seconds(30);
    WorkerPool pool = pool_of(1, bounds);
    std::string error;
    ASSERT_TRUE(pool.start(&error)) << error;

    struct Case {
        const char* request;
        WorkerOutcome outcome;
        std::string sentence;
    };
    // The sentences spell out the bounds set above, so changing 256 MiB or 1 second means changing
    // the text here too.
    const Case cases[] = {
        {"abort", WorkerOutcome::crashed, "The decoder stopped on this file: it crashed (Aborted)."},
        {"allocate", WorkerOutcome::out_of_memory,
         "The decoder stopped on this file: it needed more than 256 MiB of memory."},
        {"spin", WorkerOutcome::out_of_time,
         "The decoder stopped on this file: it used more than 1 second of processor time."},
        {"exit", WorkerOutcome::crashed, "The decoder stopped on this file: it ended without an answer (exit code 3)."},
    };
    for (const Case& c : cases) {
        const WorkerResult failed = pool.run(c.request);
        EXPECT_EQ(failed.outcome, c.outcome) << c.request;
        EXPECT_EQ(failed.sentence, c.sentence) << c.request;
        // An ordinary job follows each failure on the same pool, so a failure that spoiled the
        // pool shows up right after the request that caused it.
        const WorkerResult next = pool.run("echo:still here");
        EXPECT_EQ(next.outcome, WorkerOutcome::replied) << "after " << c.request;
        EXPECT_EQ(next.reply, "still here");
    }
}

TEST(WorkerPool, StopsWaitingAtTheWallClockLimit) {
    WorkerBounds bounds;
    bounds.wall_time = std::chrono::seconds(1);
    WorkerPool pool = pool_of(1, bounds);
    std::string error;
    ASSERT_TRUE(pool.start(&error)) << error;
    const WorkerResult slept = pool.run("sleep");
    EXPECT_EQ(slept.outcome, WorkerOutcome::out_of_time);
    // The outcome is out_of_time for the processor limit as well; only the sentence tells the two
    // limits apart.
    EXPECT_EQ(slept.sentence, "The decoder stopped on this file: it took longer than 1 second.");
    EXPECT_EQ(pool.run("echo:awake").reply, "awake");
}

// The shell that system() starts has this process as its parent, so $PPID limits pkill to this
// process's children. That shell is such a child too, and its command line holds the pattern;
// writing [r] keeps the pattern from matching its own text.
TEST(WorkerPool, AWorkerKilledWhileIdleIsReplacedBeforeTheNextJob) {
    WorkerPool pool = pool_of(1);
    std::string error;
    ASSERT_TRUE(pool.start(&error)) << error;
    ASSERT_EQ(pool.run("echo:first").reply, "first");
    // The idle worker is this process's only child left running.
    ASSERT_EQ(::system("pkill -KILL -P $PPID -f 'quillhaven_test_worke[r]'"), 0);
    // Gives the kill time to take effect, so the next job meets a worker that died idle, not one
    // dying mid-job.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const WorkerResult result = pool.run("echo:second");
    EXPECT_EQ(result.outcome, WorkerOutcome::replied) << result.sentence;
    EXPECT_EQ(result.reply, "second");
}

// Jobs one after another go to the worker that served last, whose memory and
// decoder state are still warm, while the other idle workers wait.
TEST(WorkerPool, JobsInTurnGoToTheWorkerThatServedLast) {
    WorkerPool pool = pool_of(3);
    std::string error;
    ASSERT_TRUE(pool.start(&error)) << error;
    const std::string first = pool.run("pid").reply;
    ASSERT_FALSE(first.empty());
    for (int job = 0; job < 4; ++job) EXPECT_EQ(pool.run("pid").reply, first) << "job " << job;
}

TEST(WorkerPool, CarriesAnyBytesBothWays) {
    WorkerPool pool = pool_of(1);
    std::string error;
    ASSERT_TRUE(pool.start(&error)) << error;
    std::string bytes(3 << 20, '\0');
    // 31 shares no factor with 256, so every run of 256 bytes holds each byte value once, zero and
    // newline included.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    const WorkerResult result = pool.run("echo:" + bytes);
    ASSERT_EQ(result.outcome, WorkerOutcome::replied);
    EXPECT_EQ(result.reply, bytes);
}

TEST(WorkerPool, ServesConcurrentJobsAndReplacesWorkersAfterTheirJobs) {
    WorkerBounds bounds;
    // Eight threads with five jobs each make 40 jobs; at three per worker that takes at least 14
    // workers.
    bounds.jobs_per_worker = 3;
    {
        WorkerPool pool = pool_of(2, bounds);
        std::string error;
        ASSERT_TRUE(pool.start(&error)) << error;
        std::vector<std::thread> threads;
        std::vector<std::string> replies(8);
        for (std::size_t t = 0; t < replies.size(); ++t) {
            // t is copied because the loop goes on changing it. Each thread writes only its own
            // element of replies, which is never resized, so no lock is needed.
            threads.emplace_back([&, t] {
                for (int job = 0; job < 5; ++job) {
                    // The numbers are unique across threads: thread 3 expects
                    // "300,301,302,303,304,", so a reply handed to the wrong caller or out of
                    // order shows.
                    const WorkerResult result = pool.run("echo:" + std::to_string(t * 100 + job));
                    if (result.outcome == WorkerOutcome::replied) replies[t] += result.reply + ",";
                }
            });
        }
        // Joining comes before replies is read and before the pool the threads refer to is
        // destroyed.
        for (std::thread& thread : threads) thread.join();
        for (std::size_t t = 0; t < replies.size(); ++t) {
            std::string expected;
            for (int job = 0; job < 5; ++job) expected += std::to_string(t * 100 + job) + ",";
            EXPECT_EQ(replies[t], expected);
        }
    }
    // Every worker was reaped: none is left behind, not even as a zombie.
    EXPECT_EQ(children_left(), 0);
}

// A worker serves job after job while its memory stays within the bound; a
// job that leaves it holding more gets it replaced before the next.
TEST(WorkerPool, ReplacesAWorkerThatHoldsTooMuchMemory) {
    WorkerBounds bounds;
    // Holding 16 MiB leaves 80 MiB for the rest of the process, while 128 MiB is over the bound by
    // itself.
    bounds.resident_bytes = 96 * kMiB;
    WorkerPool pool = pool_of(1, bounds);
    std::string error;
    ASSERT_TRUE(pool.start(&error)) << error;
    const std::string first = pool.run("pid").reply;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(pool.run("hold:16").reply, "held");
    EXPECT_EQ(pool.run("pid").reply, first);
    EXPECT_EQ(pool.run("hold:128").reply, "held");
    const std::string second = pool.run("pid").reply;
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
}

// The workers a pool launches load while the caller goes on; they serve once
// awaited, are reaped if the pool goes before that, and a program that never
// answers is told apart.
TEST(WorkerPool, LaunchedWorkersServeOnceAwaited) {
    std::string error;
    {
        WorkerPool pool = pool_of(2);
        ASSERT_TRUE(pool.launch(&error)) << error;
        ASSERT_TRUE(pool.await_launched(&error)) << error;
        const WorkerResult result = pool.run("echo:ready");
        EXPECT_EQ(result.outcome, WorkerOutcome::replied);
        EXPECT_EQ(result.reply, "ready");
    }
    {
        WorkerPool pool = pool_of(2);
        // The block ends without await_launched, so the pool is destroyed with its launch
        // unfinished.
        ASSERT_TRUE(pool.launch(&error)) << error;
    }
    // No child of this process is left, running or ended.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // With WNOHANG a running child would give 0 and an ended one its pid; -1 with ECHILD means
    // there are no children at all.
    EXPECT_EQ(errno, ECHILD);

    WorkerPool silent("/bin/true", {"/bin/true"}, WorkerBounds{}, 1);
    // The failure may come from either step; if launch fails, await_launched is not called.
    EXPECT_FALSE(silent.launch(&error) && silent.await_launched(&error));
    EXPECT_EQ(error, "A worker started but did not answer.");
}

TEST(WorkerPool, SaysWhenNoWorkerCanStart) {
    WorkerPool pool("/nonexistent/quillhaven", {"/nonexistent/quillhaven", "--worker"}, WorkerBounds{}, 1);
    std::string error;
    EXPECT_FALSE(pool.start(&error));
    EXPECT_NE(error.find("/nonexistent/quillhaven"), std::string::npos) << error;
    // A job sent after a failed start still returns a result with its own outcome and sentence.
    const WorkerResult result = pool.run("echo:x");
    EXPECT_EQ(result.outcome, WorkerOutcome::not_started);
    EXPECT_TRUE(result.sentence.starts_with("The decoder could not be started: ")) << result.sentence;
}

}  // namespace
}  // namespace quill
