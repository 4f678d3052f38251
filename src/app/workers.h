// The worker processes of the service: copies of this program started with
// --worker, which run the analyses of uploaded files (ingest/isolated.h) so
// that a decoder that crashes, swells or hangs on a crafted file takes only
// its worker down. The service starts them, bounds them by the settings and
// hands each job to one through settings.run_job.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/settings.h"

namespace quill {

class WorkerPool;

// Starts the workers of `program` and sets settings.run_job. When none can
// start, says so in one console line, leaves run_job empty (the analyses run
// inside the service) and returns null. `extra_arguments` go to every worker
// (the test-only faults, see run_worker_mode).
std::shared_ptr<WorkerPool> start_workers(Settings& settings, const std::string& program,
                                          const std::vector<std::string>& extra_arguments, std::ostream& console);

// start_workers in two halves, so that the workers start while the service
// prepares itself: launch_workers starts them (the decoder bounds come from
// `settings`); finish_starting_workers waits for their first answers, then
// does what start_workers does with them.
struct LaunchedWorkers {
    std::shared_ptr<WorkerPool> pool;  // null when none could start
    std::string error;
};
LaunchedWorkers launch_workers(const Settings& settings, const std::string& program,
                               const std::vector<std::string>& extra_arguments);
std::shared_ptr<WorkerPool> finish_starting_workers(Settings& settings, LaunchedWorkers launched,
                                                    std::ostream& console);

// As finish_starting_workers, without waiting: sets settings.run_job at once,
// so that the service may serve while its workers still load their
// libraries. The first answers are awaited once, by the first job or by the
// returned function (which start-up runs beside serving, so that a failure
// is said at start); when the workers do not answer, every job runs inside
// the service, as without workers.
std::function<void()> use_workers_once_started(Settings& settings, LaunchedWorkers launched, std::ostream& console);

// The worker mode: `quillhaven --worker {memory bytes} {cpu seconds}
// [--fault {abort|allocate|sleep}:{job}]`. Serves requests on its standard
// input until it closes; a fault, for tests only, makes the named job abort,
// allocate without end or sleep without end. Returns the exit code.
int run_worker_mode(const std::vector<std::string>& arguments);

}  // namespace quill
