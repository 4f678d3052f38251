#include "app/workers.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "forensics/isolated_run.h"
#include "ingest/isolated.h"
#include "media/picture.h"
#include "util/worker_pool.h"

namespace quill {

namespace {

// Workers kept started between jobs: one per core would hold that many
// decoders' libraries in memory for nothing on a quiet service.
constexpr std::size_t kIdleWorkers = 2;

struct WorkerContext {
    std::string fault;      // "abort", "allocate" or "sleep"
    std::string fault_job;  // the job it strikes
};

void strike(const std::string& fault) {
    if (fault == "abort") std::abort();
    if (fault == "allocate") {
        // Kept and written through, so that no allocation can be left out.
        std::vector<volatile char*> blocks;
        for (;;) {
            volatile char* block = new char[std::size_t{64} << 20];
            for (std::size_t i = 0; i < (std::size_t{64} << 20); i += 4096) block[i] = 1;
            blocks.push_back(block);
        }
    }
    if (fault == "sleep") {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// A job's record, computed in this process: a worker's answer to a job, or
// the service's own when it has no workers.
JobResult job_here(std::string_view job, const Json& arguments) {
    if (job == kForensicRunJob) return JobResult{run_forensic_job(arguments), ""};
    if (is_ingest_job(job)) return JobResult{run_ingest_job(job, arguments), ""};
    return JobResult{std::nullopt, "No analysis is called " + std::string(job) + "."};
}

// Whether the fault set for `fault_job` strikes this job: that job, or a
// still picture's job that makes an image's metadata record too.
bool struck(const std::string& fault_job, const std::string& job, const Json& arguments) {
    if (job == fault_job) return true;
    return fault_job == kImageMetadataJob && job == kStillPictureJob && arguments.value("metadata", false);
}

std::string handle_request(std::string_view text, void* context) {
    const auto& worker = *static_cast<const WorkerContext*>(context);
    const Json request = Json::parse(text, nullptr, false);
    const std::string job = request.is_object() ? request.value("job", "") : "";
    const Json arguments = request.is_object() ? request.value("request", Json::object()) : Json::object();
    if (!worker.fault.empty() && struck(worker.fault_job, job, arguments)) strike(worker.fault);
    JobResult result = job_here(job, arguments);
    if (result.record) return json_text(Json{{"record", std::move(*result.record)}});
    return json_text(Json{{"failure", result.failure}});
}

JobResult job_on_worker(WorkerPool& pool, std::string_view job, const Json& request) {
    const WorkerResult result = pool.run(json_text(Json{{"job", job}, {"request", request}}));
    if (result.outcome != WorkerOutcome::replied) return JobResult{std::nullopt, result.sentence};
    Json reply = Json::parse(result.reply, nullptr, false);
    if (reply.is_object() && reply.contains("record")) return JobResult{std::move(reply["record"]), ""};
    const std::string failure = reply.is_object() ? reply.value("failure", "") : "";
    return JobResult{std::nullopt, failure.empty() ? "The decoder's answer could not be read." : failure};
}

// Waits for the launched workers' first answers; when they do not come, says
// so and drops the pool.
void await_first_answers(std::shared_ptr<WorkerPool>& pool, std::string& error, std::ostream& console) {
    if (pool && pool->await_launched(&error)) return;
    pool.reset();
    console << "[*] Worker processes cannot start (" << error
            << "); uploaded files are analysed inside the service." << std::endl;
}

// Launched workers whose first answers are awaited once, by whichever comes
// first: the service's start-up, which says so when they do not answer, or
// the first job, which waits for them.
struct AwaitedWorkers {
    std::once_flag awaited;
    std::shared_ptr<WorkerPool> pool;  // null once they failed to start
    std::string error;
    std::ostream* console = nullptr;

    void await() {
        std::call_once(awaited, [this] { await_first_answers(pool, error, *console); });
    }
};

}  // namespace

LaunchedWorkers launch_workers(const Settings& settings, const std::string& program,
                               const std::vector<std::string>& extra_arguments) {
    WorkerBounds bounds;
    bounds.memory_bytes = settings.decoder_memory_bytes;
    bounds.cpu_time = settings.decoder_cpu_time;
    bounds.wall_time = settings.decoder_wall_time;
    std::vector<std::string> arguments{program, "--worker", std::to_string(bounds.memory_bytes),
                                       std::to_string(bounds.cpu_time.count())};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    LaunchedWorkers launched;
    launched.pool = std::make_shared<WorkerPool>(program, arguments, bounds, kIdleWorkers);
    if (!launched.pool->launch(&launched.error)) launched.pool = nullptr;
    return launched;
}

std::shared_ptr<WorkerPool> finish_starting_workers(Settings& settings, LaunchedWorkers launched,
                                                    std::ostream& console) {
    std::shared_ptr<WorkerPool> pool = std::move(launched.pool);
    std::string error = std::move(launched.error);
    await_first_answers(pool, error, console);
    if (!pool) {
        settings.run_job = nullptr;
        return nullptr;
    }
    settings.run_job = [pool](std::string_view job, const Json& request) { return job_on_worker(*pool, job, request); };
    return pool;
}

std::function<void()> use_workers_once_started(Settings& settings, LaunchedWorkers launched, std::ostream& console) {
    auto workers = std::make_shared<AwaitedWorkers>();
    workers->pool = std::move(launched.pool);
    workers->error = std::move(launched.error);
    workers->console = &console;
    settings.run_job = [workers](std::string_view job, const Json& request) {
        workers->await();
        if (!workers->pool) return job_here(job, request);
        return job_on_worker(*workers->pool, job, request);
    };
    return [workers] { workers->await(); };
}

std::shared_ptr<WorkerPool> start_workers(Settings& settings, const std::string& program,
                                          const std::vector<std::string>& extra_arguments, std::ostream& console) {
    return finish_starting_workers(settings, launch_workers(settings, program, extra_arguments), console);
}

int run_worker_mode(const std::vector<std::string>& arguments) {
    // {memory bytes} {cpu seconds} [--fault kind:job]; anything else is refused.
    if (arguments.size() < 2 || arguments.size() % 2 != 0) return 2;
    WorkerContext context;
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
        const std::string& fault = arguments[i + 1];
        const std::size_t colon = fault.find(':');
        if (arguments[i] != "--fault" || colon == std::string::npos) return 2;
        context.fault = fault.substr(0, colon);
        context.fault_job = fault.substr(colon + 1);
    }
    std::uint64_t memory = 0;
    long long cpu = 0;
    try {
        memory = std::stoull(arguments[0]);
        cpu = std::stoll(arguments[1]);
    } catch (const std::exception&) {
        return 2;
    }
    init_imaging();
    return serve_worker_requests(memory, std::chrono::seconds(cpu), handle_request, &context);
}

}  // namespace quill
